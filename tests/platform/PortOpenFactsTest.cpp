// Why a port did not open, read from fixture folders standing for /proc and
// the udev rules: the programs that hold it, and brltty's rules that take
// USB serial chips away; names shown escaped and bounded.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix/PortOpenFacts.h"
#include "support/ScratchDir.h"

namespace offaccel {
namespace {

namespace fs = std::filesystem;

class PortFacts : public testing::Test {
 protected:
  void SetUp() override {
    roots.proc = dir.File("proc");
    roots.udevRules = {dir.File("usr-rules"), dir.File("etc-rules")};
    roots.self = 300;
    for (const auto& d : roots.udevRules) fs::create_directories(d);
    Write(dir.File("ttyUSB0"), "");  // stands for the device
    Write(dir.File("other"), "");
  }
  static void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  void Process(int pid, const std::string& comm, const std::string& holds) {
    const std::string base = roots.proc + "/" + std::to_string(pid);
    Write(base + "/comm", comm + "\n");
    fs::create_directories(base + "/fd");
    fs::create_symlink(dir.File("other"), base + "/fd/0");
    fs::create_symlink(holds, base + "/fd/7");
  }
  std::string Device() const { return dir.File("ttyUSB0"); }

  test::ScratchDir dir;
  PortFactRoots roots;
};

TEST_F(PortFacts, ABusyPortNamesTheProgramsThatHoldIt) {
  Process(812, "ModemManager", Device());
  Process(900, "bash", dir.File("other"));
  Process(300, "offaccel", Device());  // the module itself
  Process(4410, "evil\x1B[2J\nline", Device());
  fs::create_directories(roots.proc + "/self/fd");
  const std::string facts = PortOpenFactsIn(roots, Device(), EBUSY);
  // The order is the folder's; each holder once, escaped.
  EXPECT_NE(facts.find("ModemManager (812)"), std::string::npos) << facts;
  EXPECT_NE(facts.find("evil\\x1B[2J\\x0Aline (4410)"), std::string::npos) << facts;
  EXPECT_EQ(facts.find("bash"), std::string::npos) << facts;
  EXPECT_EQ(facts.find("offaccel"), std::string::npos) << facts;
  EXPECT_EQ(facts.rfind("Held open by ", 0), 0u) << facts;

  // Nobody the user can see: nothing to add; another error: nothing looked up.
  EXPECT_EQ(PortOpenFactsIn(roots, dir.File("other2"), EBUSY), "");
  EXPECT_EQ(PortOpenFactsIn(roots, Device(), EACCES), "");
}

TEST_F(PortFacts, ManyHoldersAreCutShort) {
  for (int pid = 1000; pid < 1020; ++pid) Process(pid, "holder", Device());
  const std::string facts = PortOpenFactsIn(roots, Device(), EBUSY);
  EXPECT_TRUE(facts.ends_with(", ....")) << facts;
  EXPECT_LT(facts.size(), 200u);
}

TEST_F(PortFacts, BrlttyRulesForSerialChipsAreNamedWithTheirRemedy) {
  const struct {
    const char* name;
    std::string usrRule;  // 85-brltty.rules in the system's folder
    std::string etcRule;  // the same name in the administrator's folder; "-": none
    std::string port;
    int error;
    std::string has;  // empty: no advice
  } cases[] = {
      {"current rule form", "# Device: 10C4:EA60\nENV{PRODUCT}==\"1a86/7523/*\", GOTO=\"x\"\n", "-",
       "ttyUSB0", ENOENT, "1a86:7523 (CH340)"},
      {"older rule form",
       "ATTRS{idVendor}==\"10c4\", ATTRS{idProduct}==\"ea60\", ENV{BRLTTY_DRIVER}=\"sk\"\n", "-",
       "/dev/ttyUSB1", ENOENT, "10c4:ea60 (CP210x)"},
      {"ids without leading zeros", "ENV{PRODUCT}==\"403/6001/*\"\n", "-", "ttyACM0", ENOENT,
       "0403:6001 (FTDI)"},
      {"only a comment names the chip", "# Device: 1A86:7523\n", "-", "ttyUSB0", ENOENT, ""},
      {"a braille display's own id", "ENV{PRODUCT}==\"1c71/c005/*\"\n", "-", "ttyUSB0", ENOENT, ""},
      {"masked by an empty file", "ENV{PRODUCT}==\"1a86/7523/*\"\n", "", "ttyUSB0", ENOENT, ""},
      {"not a USB serial port", "ENV{PRODUCT}==\"1a86/7523/*\"\n", "-", "ttyS0", ENOENT, ""},
      {"the port exists", "ENV{PRODUCT}==\"1a86/7523/*\"\n", "-", "ttyUSB0", EACCES, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string usr = roots.udevRules[0] + "/85-brltty.rules";
    const std::string etc = roots.udevRules[1] + "/85-brltty.rules";
    Write(usr, c.usrRule);
    fs::remove(etc);
    if (c.etcRule != "-") Write(etc, c.etcRule);
    const std::string facts = PortOpenFactsIn(roots, c.port, c.error);
    if (c.has.empty()) {
      EXPECT_EQ(facts, "");
      continue;
    }
    EXPECT_NE(facts.find(c.has), std::string::npos) << facts;
    EXPECT_NE(facts.find("85-brltty.rules"), std::string::npos) << facts;
    EXPECT_NE(facts.find("sudo apt remove brltty"), std::string::npos) << facts;
    EXPECT_EQ(facts.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace offaccel
