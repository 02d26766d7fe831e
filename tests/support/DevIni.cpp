/*
 * Builds the text of "dev.ini" from the separate line fields, in file order, each followed by the
 * chosen line end.
 */
#include "support/DevIni.h"

namespace offaccel::test {

std::string DevIni::Text() const {
  const std::string* const inOrder[] = {&baud,  &rto,        &retryPause, &p4,         &tiniL,
                                        &tiniH, &protoFlags, &respAddr,   &testerAddr, &ecuAddr};
  std::string text;
  // The bound of 10 keeps a larger `lines` inside the array; zero or less gives an empty text.
  for (int line = 0; line < lines && line < 10; ++line) text += *inOrder[line] + lineEnd;
  return text;
}

}  // namespace offaccel::test
