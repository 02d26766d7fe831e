// The built module in automation mode, started as the host starts it, against
// the simulated adapter and ECU on the real clock and against a port that
// does not exist.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/DevSetBytes.h"
#include "support/DeviceDir.h"
#include "support/ModuleProcess.h"
#include "support/RowName.h"
#include "worker/Cp1251.h"

namespace offaccel::test {
namespace {

using test::PrintTo;

struct HeadlessCase {
  const char* name;
  const char* port;
  int exitCode;
  const char* outcome;                // printed last
  std::vector<std::string> traceHas;  // UTF-8; the file holds them in Windows-1251
  bool learnsNothing;                 // no adapter, no port: "dev.set" keeps its bytes
  std::string protoFlags = "09";      // fast initialisation, address header
};
class HeadlessModule : public testing::TestWithParam<HeadlessCase> {};

TEST_P(HeadlessModule, EndsWithTheDocumentedStatusAndWritesItsFiles) {
  const HeadlessCase& row = GetParam();
  DeviceDir dir;
  dir.WriteDevIni({.retryPause = "0", .protoFlags = row.protoFlags});
  const TDevSet old{.TiniLAdj = 1, .TiniHAdj = 2};
  dir.WriteFile("dev.set", DevSetBytes(old));

  const ProcessResult run =
      RunProcess({ModuleBinary(), "--headless", row.port, "01", dir.Arg()},
                 {"XDG_RUNTIME_DIR=" + dir.Root().string()}, std::chrono::seconds(90));

  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
  EXPECT_NE(run.out.find(row.outcome), std::string::npos) << run.out;

  // "dev.set" is rewritten with what the worker ends with: the old bytes
  // where nothing could be learned, otherwise perhaps new pulse corrections.
  const std::string set = dir.ReadFile("dev.set");
  if (row.learnsNothing) {
    EXPECT_EQ(set, DevSetBytes(old));
  } else {
    EXPECT_TRUE(DevSetRecalibrated(set, old));
  }

  const std::filesystem::path traceFile = dir.TraceFile();
  ASSERT_FALSE(traceFile.empty()) << "no trace in " << dir.LogDir();
  const std::string trace = ReadBytes(traceFile);
  for (const std::string& text : std::vector<std::string>{
           ": Модуль \"KLine Nissan EFI Type2 3104 OFF ACCEL PO SIG\" ver ",
           ": offaccel " OFFACCEL_VERSION "\r\n", ": Запись адаптаций таймингов\r\n",
           ": Завершение работы модуля\r\n"}) {
    EXPECT_NE(trace.find(Utf8ToCp1251(text)), std::string::npos) << text;
  }
  for (const std::string& text : row.traceHas)
    EXPECT_NE(trace.find(Utf8ToCp1251(text)), std::string::npos) << text;
  EXPECT_EQ(trace.substr(trace.size() - 2), "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ports, HeadlessModule,
    testing::Values(
        HeadlessCase{"Learned",
                     "SIM",
                     0,
                     "Обучение 3102 проведено успешно.",
                     {": Open SIM Baud=10400 RTO=200 P4=10 DTR=ON\r\n", ": Fast Init OK\r\n",
                      ":      RxD:82 F1 10 73 04 FA \r\n", ": Close SIM\r\n"},
                     false},
        HeadlessCase{"NoEcu",
                     "SIM:noecu",
                     3,
                     "Нет связи с блоком управления.",
                     {": ECU не отвечает\r\n"},
                     false},
        HeadlessCase{"NoAdapter",
                     "SIM:noadapter",
                     4,
                     "Нет связи с адаптером.",
                     {": Device отсутствует\r\n"},
                     true},
        // What the module finds an adapter cannot do is said in the outcome,
        // after one attempt.
        HeadlessCase{"Cp210xRate",
                     "SIM:cp210x",
                     5,
                     "Ошибка при проведении обучения. Адаптер даёт 14400 бит/с\nвместо 10400 "
                     "бит/с блока управления: нужен другой адаптер.",
                     {": Baud=14400 вместо 10400 блока управления: этот адаптер не может "
                      "работать на его скорости\r\n",
                      ": Адаптер не может работать с этим блоком управления: попытки "
                      "прекращены\r\n"},
                     false},
        HeadlessCase{"Ch340Without5Baud",
                     "SIM:ch340",
                     5,
                     "Ошибка при проведении обучения. Адаптер не может выполнить\nинициализацию "
                     "5 baud: нужен другой адаптер K-Line.",
                     // On the real clock the driver's wait is about 39 ms.
                     {": 5Baud: адаптер не формирует break сам: снятие break длилось "},
                     true,
                     "05"},
        HeadlessCase{"Elm327",
                     "SIM:elm327",
                     5,
                     "Ошибка при проведении обучения. Это адаптер типа ELM327,\nа нужен простой "
                     "адаптер K-Line.",
                     {": Адаптер: на ATI ответил ELM327 v1.5 at 38400 bit/s: это командный "
                      "адаптер (типа ELM327), а не адаптер K-Line\r\n"},
                     true},
        // The ECU refuses the learning for its conditions: the outcome says which.
        HeadlessCase{"Conditions",
                     "SIM:conditions",
                     2,
                     "Ошибка при проведении обучения. Не выполнены условия:\nзажигание "
                     "включено, двигатель заглушен, педаль газа отпущена.",
                     {":      Отрицательный ответ 0x22: "
                      "conditionsNotCorrect-requestSequenceError\r\n"},
                     false},
        HeadlessCase{"NoSuchPort",
                     "ttyOFFACCEL_NONE",
                     5,
                     "Ошибка при проведении обучения. Порт не открылся:\nнет такого порта: "
                     "адаптер не подключён или имя неверно.\n",
                     {": No such file or directory\r\n", ": Close ttyOFFACCEL_NONE\r\n"},
                     true}),
    RowName());

TEST(HeadlessModule, MissingDevIniIsAStartupError) {
  DeviceDir dir;
  const ProcessResult run =
      RunProcess({ModuleBinary(), "--headless", "SIM", "01", dir.Arg()},
                 {"XDG_RUNTIME_DIR=" + dir.Root().string()}, std::chrono::seconds(30));
  EXPECT_EQ(run.exitCode, 6);
  EXPECT_NE(run.err.find("Файл не найден: " + dir.Arg() + "dev.ini"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.Dev() / "dev.set"));
}

// Device folders a host should never pass: one whose name holds a line feed
// and one of 100 kB each make one bounded line on standard error; none at
// all is a start-up error too, and nothing is read or written in the
// folder the module was started from.
TEST(HeadlessModule, DeviceDirectoryFromOutsideMakesOneBoundedLine) {
  DeviceDir dir;
  const std::string forged = (dir.Root() / "x\n0000000001: forged").string() + "/";
  std::filesystem::create_directories(forged);
  const struct {
    const char* name;
    std::string devDir;
    std::string errStart;
  } cases[] = {
      {"LineFeed", forged, "Файл не найден: " + dir.Root().string() + "/x\\x0A0000000001"},
      {"HundredKilobytes", "/" + std::string(100'000, 'd') + "/",
       "Device directory longer than 255 characters"},
      {"Empty", "", "No device directory given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Started from the device folder, so that a look into the working
    // directory would show there.
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                     dir.Dev().string()};
    for (const std::string& word :
         InPrivateNetwork({ModuleBinary(), "--headless", "SIM", "01", c.devDir}))
      argv.push_back(word);
    const ProcessResult run =
        RunProcess(argv, {"XDG_RUNTIME_DIR=" + dir.Root().string()}, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 6) << run.err;
    EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << run.err.substr(0, 300);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err.substr(0, 300);
    EXPECT_LT(run.err.size(), 600u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Dev()));
  }
}

}  // namespace
}  // namespace offaccel::test
