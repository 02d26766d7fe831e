/*
 * Turns the host's start arguments into words and named fields, reading a missing or null argument
 * as empty text.
 */
#include "shell/core/CommandLine.h"

namespace offaccel {

TCommandLine ParseCommandLine(int argc, const char* const* argv, int first) {
  auto arg = [&](int index) -> std::string {
    return index < argc && argv[index] != nullptr ? std::string(argv[index]) : std::string();
  };
  return TCommandLine{arg(first), arg(first + 1), arg(first + 2)};
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  const auto isBlank = [](char c) {
    // A NUL is not a blank: it ends the whole line, and both scans stop at it.
    return c != '\0' && static_cast<unsigned char>(c) <= static_cast<unsigned char>(' ');
  };
  std::vector<std::string> words;
  std::size_t i = 0;
  for (;;) {
    for (;;) {
      while (i < line.size() && isBlank(line[i])) ++i;
      if (line.compare(i, 2, "\"\"") == 0) {
        i += 2;
      } else {
        break;
      }
    }
    if (i >= line.size() || line[i] == '\0') break;
    std::string word;
    bool quoted = false;
    // Quotes toggle anywhere in a word, so a"b c"d gives the single word ab cd; an unclosed quote
    // runs to the end.
    for (; i < line.size() && line[i] != '\0' && (quoted || !isBlank(line[i])); ++i) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else {
        word.push_back(line[i]);
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace offaccel
