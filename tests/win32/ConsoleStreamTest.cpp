// The automation mode's output on Windows: the form each kind of handle gets
// its text in; progress written to an anonymous pipe that nobody reads (each
// flush gives up after its bounded wait and drops what did not fit, later
// ones do not wait while the pipe stays full, and once it is read again text
// goes through whole); and a run whose console holds its writes, as a mouse
// selection in it does.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/core/HeadlessRun.h"
#include "shell/win32/ConsoleStream.h"
#include "support/DevIni.h"
#include "support/RowName.h"
#include "support/ScratchDir.h"

namespace offaccel {
namespace {

using namespace std::chrono_literals;
using test::DevIni;
using test::PrintTo;
using test::ScratchDir;

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A progress line with Cyrillic, a character both Cyrillic code pages have
// in different places and one the DOS code page lacks.
constexpr const char* kLine = "Простой № 7 €\n";

struct EncodingRow {
  const char* name;
  OutputKind kind;
  unsigned codePage;
  std::string bytes;  // what a pipe or file holds; a console gets UTF-16 whatever the code page
};

class OutputEncoding : public testing::TestWithParam<EncodingRow> {
 protected:
  // What reaches the handle of the row's kind when kLine is flushed.
  std::string Written() {
    const EncodingRow& row = GetParam();
    const OutputForm form{row.kind, row.codePage};
    switch (row.kind) {
      case OutputKind::Console: {
        std::wstring shown;
        {
          ConsoleStreamBuf buf(nullptr, form, 1s,
                               [&](HANDLE, std::wstring_view text) { shown += text; });
          std::ostream(&buf) << kLine << std::flush;
        }
        EXPECT_EQ(shown, L"Простой № 7 €\r\n");  // a console shows a line end as CR LF
        return {};
      }
      case OutputKind::Pipe: {
        HANDLE read = nullptr, write = nullptr;
        EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 4096));
        {
          ConsoleStreamBuf buf(write, form, 1s, nullptr);
          std::ostream(&buf) << kLine << std::flush;
        }
        CloseHandle(write);
        std::string got(64, '\0');
        DWORD n = 0;
        ReadFile(read, got.data(), static_cast<DWORD>(got.size()), &n, nullptr);
        CloseHandle(read);
        got.resize(n);
        return got;
      }
      case OutputKind::File: {
        const std::string path = dir_.File("out.txt");
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        {
          ConsoleStreamBuf buf(file, form, 1s, nullptr);
          std::ostream(&buf) << kLine << std::flush;
        }
        CloseHandle(file);
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      }
      case OutputKind::None:
        break;
    }
    return {};
  }

 private:
  ScratchDir dir_;
};

TEST_P(OutputEncoding, EachHandleGetsTheFormItsReaderDecodes) {
  EXPECT_EQ(Written(), GetParam().bytes);
}

const std::string kCp866 =
    Bytes({0x8F, 0xE0, 0xAE, 0xE1, 0xE2, 0xAE, 0xA9, ' ', 0xFC, ' ', '7', ' ', '?', '\n'});
const std::string kCp1251 =
    Bytes({0xCF, 0xF0, 0xEE, 0xF1, 0xF2, 0xEE, 0xE9, ' ', 0xB9, ' ', '7', ' ', 0x88, '\n'});
const std::string kUtf8 = kLine;

INSTANTIATE_TEST_SUITE_P(
    KindsAndCodePages, OutputEncoding,
    testing::Values(EncodingRow{"Console866", OutputKind::Console, 866, ""},
                    EncodingRow{"Console1251", OutputKind::Console, 1251, ""},
                    EncodingRow{"Console65001", OutputKind::Console, CP_UTF8, ""},
                    EncodingRow{"Pipe866", OutputKind::Pipe, 866, kCp866},
                    EncodingRow{"Pipe1251", OutputKind::Pipe, 1251, kCp1251},
                    EncodingRow{"Pipe65001", OutputKind::Pipe, CP_UTF8, kUtf8},
                    EncodingRow{"File866", OutputKind::File, 866, kCp866},
                    EncodingRow{"File1251", OutputKind::File, 1251, kCp1251},
                    EncodingRow{"File65001", OutputKind::File, CP_UTF8, kUtf8}),
    test::RowName());

// The module's own choice for a pipe or a file: the console's output code
// page, else the OEM one; a console always gets UTF-16.
TEST(OutputForm, PipesAndFilesTakeTheConsolesCodePage) {
  const UINT console = GetConsoleOutputCP();
  EXPECT_EQ(OutputCodePage(), console != 0 ? console : GetOEMCP());
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 4096));
  const OutputForm pipe = OutputFormOf(write);
  EXPECT_EQ(pipe.kind, OutputKind::Pipe);
  EXPECT_EQ(pipe.codePage, OutputCodePage());
  CloseHandle(read);
  CloseHandle(write);
  EXPECT_EQ(OutputFormOf(nullptr).kind, OutputKind::None);
}

// An anonymous pipe as a parent hands one over, filled up before the test.
class UnreadAnonymousPipe : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreatePipe(&read_, &write_, nullptr, 4096));
    DWORD mode = PIPE_NOWAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(write_, &mode, nullptr, nullptr));
    const std::string block(4096, 'x');
    for (DWORD n = 1; n > 0;) {
      ASSERT_TRUE(WriteFile(write_, block.data(), static_cast<DWORD>(block.size()), &n, nullptr));
    }
    mode = PIPE_WAIT;  // waiting again, as a standard handle does
    ASSERT_TRUE(SetNamedPipeHandleState(write_, &mode, nullptr, nullptr));
    ASSERT_GT(Waiting(), 0u);
  }
  void TearDown() override {
    CloseHandle(read_);
    CloseHandle(write_);
  }
  DWORD Waiting() const {
    DWORD available = 0;
    PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr);
    return available;
  }
  // Reads everything the pipe holds.
  std::string Drain() {
    std::string all;
    char buffer[4096];
    for (DWORD n = 0; Waiting() > 0 && ReadFile(read_, buffer, sizeof buffer, &n, nullptr);)
      all.append(buffer, n);
    return all;
  }
  HANDLE WriteEnd() const { return write_; }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

TEST_F(UnreadAnonymousPipe, LinesWaitForTheReaderAndArriveWholeInOrder) {
  ConsoleStreamBuf buf(WriteEnd(), {OutputKind::Pipe, CP_UTF8}, 300ms, nullptr);
  std::ostream out(&buf);

  // Ten flushes that each waited out the bound would take 3 s.
  std::string written;
  const auto started = std::chrono::steady_clock::now();
  for (int attempt = 1; attempt <= 10; ++attempt) {
    const std::string line = "Инициализация Fast, попытка " + std::to_string(attempt) + "\n";
    out << line << std::flush;
    written += line;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "a full pipe held the flushes";

  // The reader catches up; the next flush hands on what was held, in order.
  std::string got = Drain();
  got.erase(0, got.find_first_not_of('x'));
  out << "Простой" << std::endl;
  got += Drain();
  buf.Drain();
  got += Drain();
  EXPECT_EQ(got, written + "Простой\n");
  EXPECT_EQ(buf.Dropped(), 0u);
}

// A console that takes nothing, as a mouse selection (QuickEdit) holds
// WriteConsoleW until it ends: a learning run on the simulated ECU still
// ends, writes "dev.set" and gives its status while the console holds the
// first line it was given; the lines after it are dropped.
TEST(BlockedConsole, TheRunEndsAndWritesDevSetWhileTheConsoleHoldsItsWrites) {
  HANDLE selectionEnds = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(selectionEnds, nullptr);
  std::atomic<int> writes{0};
  ScratchDir dir;
  {
    std::ofstream(dir.File("dev.ini"), std::ios::binary)
        << DevIni{.retryPause = "0", .lineEnd = "\n"}.Text();
    ConsoleStreamBuf buf(nullptr, {OutputKind::Console, CP_UTF8}, 200ms,
                         [&](HANDLE, std::wstring_view) {
                           ++writes;
                           WaitForSingleObject(selectionEnds, INFINITE);
                         });
    std::ostream out(&buf);
    std::ostringstream err;
    std::atomic<bool> stop{false};
    TControlBlock ctl;
    auto run = std::async(std::launch::async, [&] {
      TModuleStartup module(ctl);
      return RunHeadless(TCommandLine{"SIM", "00", dir.Path()}, ctl, module, out, err, stop);
    });
    const bool ended = run.wait_for(60s) == std::future_status::ready;
    // Whatever happened, the selection ends now, so that nothing is left waiting.
    SetEvent(selectionEnds);
    ASSERT_TRUE(ended) << "the run waited for the console";
    EXPECT_EQ(run.get(), exitLearned) << err.str();
    EXPECT_EQ(ScratchDir::ReadBytes(dir.File("dev.set")).size(), 16u);
    EXPECT_EQ(writes.load(), 1) << "only the line the console holds reached it";
    // The rest waits for the console and follows once it takes text again:
    // handed to the console's writer, which writes it on its own thread.
    buf.Drain();
    EXPECT_EQ(buf.Dropped(), 0u);
    const auto handedOn = std::chrono::steady_clock::now();
    while (writes.load() < 2 && std::chrono::steady_clock::now() - handedOn < 10s) Sleep(10);
    EXPECT_EQ(writes.load(), 2) << "the held lines reach the console in one write";
  }
  CloseHandle(selectionEnds);
}

}  // namespace
}  // namespace offaccel
