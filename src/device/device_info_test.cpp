/*
 * Checks the facts document from rows to final text, mostly with fake rows and a fixed host. One
 * test pins the whole JSON byte for byte and confirms that the Base64 form decodes to it; the
 * others vary one fact at a time to cover errors, fallbacks and number formats. The last test runs
 * on the real machine and so checks just the parts it can predict.
 */
#include "device/device_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/base64.h"
#include "device/test_support.h"

namespace ombrix::device {
namespace {

using namespace std::chrono_literals;
using testing::FakeFacts;
using Clock = std::chrono::system_clock;

// A fixed boot moment; fixedHost counts its clock from here, so the uptime does not depend on when
// the test runs.
const Clock::time_point kBoot = Clock::time_point(1700000000s);

// The default of 86400250 ms is one day and a quarter second, which the document shows as
// 86400.25.
Host fixedHost(Clock::duration sinceBoot = 86400250ms) {
  return Host{
      .now = [=] { return kBoot + sinceBoot; },
      .hostName = [] { return Result<std::string>("os-host"); },
      .userName = [] { return std::string("alice"); },
  };
}

DeviceInfo collect(const FakeFacts& f, const Host& host = fixedHost()) {
  auto hw = collectHardwareInfo(f);
  auto sw = collectSoftwareInfo(f, host);
  // A non-fatal check, because a helper that returns a value cannot use ASSERT. The value_or calls
  // below keep a failed collection from being dereferenced.
  EXPECT_TRUE(hw.has_value() && sw.has_value());
  return DeviceInfo{hw.value_or(HardwareInfo{}), sw.value_or(SoftwareInfo{})};
}

TEST(DeviceInfo, ExactDocument) {
  FakeFacts f;
  // The row order is manufacturer, model, SKU, while the document puts the model first. The second
  // row must leave no trace in the output.
  f.computerSystem = {{" Dell <Inc> \n", "Latitude & Co", "SKU"}, {"second", "row", "ignored"}};
  f.bios = {{"\tSN-1 ", " 1.2.3 "}};
  f.product = {{" 4C4C "}};
  // The padding around each value must vanish. The caption already ends in brackets, and the
  // version is still added as "(12)".
  f.os = {{"  Debian GNU/Linux 12 (bookworm) ", " 12 ", " 6.1.0-18-amd64 ", " /dev/sda1 ", " box ", kBoot}};

  std::string json = deviceInfoJson(collect(f));
  EXPECT_EQ(json,
            R"j({"hardware":{"model_name":"Latitude \u0026 Co","model_identifier":"Dell \u003cInc\u003e",)j"
            R"j("model_number":"SKU","system_firmware_version":"1.2.3","os_loader_version":"",)j"
            R"j("serial_number":"SN-1","hardware_uuid":"4C4C","provisioning_udid":"","activation_lock_status":""},)j"
            R"j("software":{"system_version":"Debian GNU/Linux 12 (bookworm) (12)","kernel_version":"6.1.0-18-amd64",)j"
            R"j("boot_volume":"/dev/sda1","boot_mode":"","computer_name":"box","user_name":"alice",)j"
            R"j("secure_virtual_memory":"","system_integrity_protection":"","time_since_boot":"86400.25"}})j");

  // Collects again from the same rows and clock, so the decoded text can be compared with `json`
  // exactly.
  auto b64 = GetDeviceInfo(f, fixedHost());
  ASSERT_TRUE(b64) << b64.error().text();
  EXPECT_EQ(b64->find(':'), std::string::npos);
  EXPECT_EQ(base64Decode(*b64).value_or(""), json);
}

TEST(DeviceInfo, NoRowAndQueryErrors) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing.
    void (*arrange)(FakeFacts&);
    std::string error;
  } cases[] = {
      {"no computer system", [](FakeFacts& f) { f.computerSystem.clear(); }, kNoComputerSystem},
      {"no bios", [](FakeFacts& f) { f.bios.clear(); }, kNoBIOS},
      {"no operating system", [](FakeFacts& f) { f.os.clear(); }, kNoOperatingSystem},
      {"system query", [](FakeFacts& f) { f.computerSystemError = Error("cs broke"); }, "cs broke"},
      {"bios query", [](FakeFacts& f) { f.biosError = Error("bios broke"); }, "bios broke"},
      {"product query", [](FakeFacts& f) { f.productError = Error("product broke"); }, "product broke"},
      {"os query", [](FakeFacts& f) { f.osError = Error("os broke"); }, "os broke"},
      // Hardware runs first: its error wins.
      {"both", [](FakeFacts& f) { f.bios.clear(); f.os.clear(); }, kNoBIOS},
  };
  for (const auto& c : cases) {
    // New facts for each case, so one arrangement does not leak into the next.
    FakeFacts f;
    c.arrange(f);
    auto r = GetDeviceInfo(f, fixedHost());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

TEST(DeviceInfo, NoProductRowLeavesUuidEmpty) {
  FakeFacts f;
  // Unlike the other three row kinds, a missing product row is not an error; its key must still be
  // written.
  f.product.clear();
  EXPECT_EQ(collect(f).Hardware.HardwareUUID, "");
  EXPECT_NE(deviceInfoJson(collect(f)).find(R"("hardware_uuid":"")"), std::string::npos);
}

// Blank text counts as missing. In the third case the caption is two spaces and the build is
// empty, so the trimmed version "10.0" serves as both system and kernel version. In the fourth the
// version is empty, so the caption stands without brackets.
TEST(DeviceInfo, SystemAndKernelVersion) {
  struct Case {
    std::optional<std::string> caption;
    std::string version, build, system, kernel;
  } cases[] = {
      {"Microsoft Windows 11 Pro", "10.0.22631", "22631", "Microsoft Windows 11 Pro (10.0.22631)", "22631"},
      {std::nullopt, "10.0.22631", "22631", "10.0.22631", "22631"},
      {"  ", " 10.0 ", "", "10.0", "10.0"},
      {"Debian", "", " 6.1 ", "Debian", "6.1"},
      {std::nullopt, "", "", "", ""},
  };
  for (const auto& c : cases) {
    FakeFacts f;
    f.os[0].Caption = c.caption;
    f.os[0].Version = c.version;
    f.os[0].BuildNumber = c.build;
    auto sw = collect(f).Software;
    EXPECT_EQ(sw.SystemVersion, c.system) << c.system;
    EXPECT_EQ(sw.KernelVersion, c.kernel) << c.system;
  }
}

TEST(DeviceInfo, ComputerAndUserName) {
  FakeFacts f;
  // Space and tab trim to nothing, which triggers the fallback to the host name function.
  f.os[0].CSName = " \t";
  EXPECT_EQ(collect(f).Software.ComputerName, "os-host");

  Host h = fixedHost();
  // When the fallback fails too, the collection must still succeed with an empty name.
  h.hostName = [] { return Result<std::string>(fail("no host name")); };
  h.userName = [] { return std::string(); };
  auto sw = collect(f, h).Software;
  EXPECT_EQ(sw.ComputerName, "");
  EXPECT_EQ(sw.UserName, "");
}

// The first two cases sit on either side of the switch to exponent form: 999999.5 stays plain and
// 1000000 becomes 1e+06. The third keeps all nine digits of the nanosecond fraction.
TEST(DeviceInfo, TimeSinceBoot) {
  struct Case {
    std::optional<Clock::duration> sinceBoot;
    std::string text;
  } cases[] = {
      {999999500ms, "999999.5"},
      {1000000s, "1e+06"},
      {std::chrono::nanoseconds(1234567890123), "1234.567890123"},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    FakeFacts f;
    if (c.sinceBoot) f.os[0].LastBootUpTime = kBoot;
    // The 5s stands in where there is no boot time; the text must be empty whatever the clock
    // says.
    EXPECT_EQ(collect(f, fixedHost(c.sinceBoot.value_or(5s))).Software.TimeSinceBoot, c.text) << c.text;
  }
}

TEST(DeviceInfo, ThisMachine) {
  auto b64 = GetDeviceInfo();
  // LinuxSystemFacts returns one row per query even when files cannot be read, so this should
  // succeed without root.
  ASSERT_TRUE(b64) << b64.error().text();
  std::string json = base64Decode(*b64).value_or("");
  EXPECT_TRUE(json.starts_with(R"({"hardware":{"model_name":)")) << json;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // The host name is compared unescaped, which works for names without characters that JSON output
  // escapes.
  EXPECT_NE(json.find(std::string(R"("computer_name":")") + host + "\""), std::string::npos) << json;
}

}  // namespace
}  // namespace ombrix::device
