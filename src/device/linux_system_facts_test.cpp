#include "device/linux_system_facts.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ombrix::device {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DeviceLinuxFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "device-facts-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  void put(const std::string& relative, const std::string& text) {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void putDmi(const std::string& name, const std::string& text) { put("sys/class/dmi/id/" + name, text); }

  void fullTree() {
    putDmi("product_name", "ThinkPad X1 Carbon Gen 9\n");
    putDmi("sys_vendor", "LENOVO\n");
    putDmi("product_sku", "LENOVO_MT_20XW\n");
    putDmi("bios_version", "N32ET86W (1.62 )\n");
    putDmi("product_uuid", "4c4c4544-0042-3510-8052-b4c04f384d33\n");
    putDmi("product_serial", "PF2ABCDE\n");
    put("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    put("etc/os-release",
        "# comment\nNAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "VERSION_ID=\"12\"\nID=debian\n");
    put("proc/stat", "cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n");
    put("proc/self/mounts",
        "sysfs /sys sysfs rw 0 0\n/dev/sdb1 / ext4 rw 0 0\n/dev/nvme0n1p2 / ext4 rw,relatime 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n");
  }

  LinuxSystemFacts facts() const { return LinuxSystemFacts(root_.string()); }

  fs::path root_;
};

TEST_F(DeviceLinuxFacts, FullTree) {
  fullTree();
  auto f = facts();
  auto cs = f.ComputerSystem();
  ASSERT_TRUE(cs);
  ASSERT_EQ(cs->size(), 1u);
  EXPECT_EQ((*cs)[0].Model, "ThinkPad X1 Carbon Gen 9\n");
  EXPECT_EQ((*cs)[0].Manufacturer, "LENOVO\n");
  EXPECT_EQ((*cs)[0].SystemSKUNumber, "LENOVO_MT_20XW\n");

  auto bios = f.BIOS();
  ASSERT_TRUE(bios);
  ASSERT_EQ(bios->size(), 1u);
  EXPECT_EQ((*bios)[0].SerialNumber, "PF2ABCDE\n");
  EXPECT_EQ((*bios)[0].SMBIOSBIOSVersion, "N32ET86W (1.62 )\n");

  auto product = f.ComputerSystemProduct();
  ASSERT_TRUE(product);
  ASSERT_EQ(product->size(), 1u);
  EXPECT_EQ((*product)[0].UUID, "4c4c4544-0042-3510-8052-b4c04f384d33\n");

  auto os = f.OperatingSystem();
  ASSERT_TRUE(os);
  ASSERT_EQ(os->size(), 1u);
  const auto& row = (*os)[0];
  EXPECT_EQ(row.Caption, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(row.Version, "12");
  EXPECT_EQ(row.BootDevice, "/dev/nvme0n1p2");
  EXPECT_EQ(row.LastBootUpTime, std::chrono::system_clock::time_point(1700000000s));
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(row.BuildNumber, u.release);
  EXPECT_EQ(row.CSName, u.nodename);
}

TEST_F(DeviceLinuxFacts, SerialFallsBackToMachineId) {
  fullTree();
  for (const char* serial : std::initializer_list<const char*>{"", " \n", nullptr}) {
    if (serial) putDmi("product_serial", serial); else fs::remove(root_ / "sys/class/dmi/id/product_serial");
    auto bios = facts().BIOS();
    ASSERT_TRUE(bios);
    EXPECT_EQ((*bios)[0].SerialNumber, "0123456789abcdef0123456789abcdef\n");
  }
}

TEST_F(DeviceLinuxFacts, EmptyTreeStillHasRows) {
  auto f = facts();
  auto cs = f.ComputerSystem();
  auto bios = f.BIOS();
  auto product = f.ComputerSystemProduct();
  auto os = f.OperatingSystem();
  ASSERT_TRUE(cs && bios && product && os);
  ASSERT_EQ(cs->size(), 1u);
  ASSERT_EQ(bios->size(), 1u);
  ASSERT_EQ(product->size(), 1u);
  ASSERT_EQ(os->size(), 1u);
  EXPECT_EQ((*cs)[0].Model, "");
  EXPECT_EQ((*bios)[0].SerialNumber, "");
  EXPECT_EQ((*product)[0].UUID, "");
  EXPECT_FALSE((*os)[0].Caption.has_value());
  EXPECT_EQ((*os)[0].Version, "");
  EXPECT_EQ((*os)[0].BootDevice, "");
  EXPECT_FALSE((*os)[0].LastBootUpTime.has_value());
}

TEST_F(DeviceLinuxFacts, DirectoryInPlaceOfFileReadsEmpty) {
  fs::create_directories(root_ / "sys/class/dmi/id/product_name");
  auto cs = facts().ComputerSystem();
  ASSERT_TRUE(cs);
  EXPECT_EQ((*cs)[0].Model, "");
}

TEST_F(DeviceLinuxFacts, OsReleaseForms) {
  struct Case {
    std::string text;
    std::optional<std::string> caption;
    std::string version;
  } cases[] = {
      {"PRETTY_NAME='Arch Linux'\nVERSION_ID=rolling\n", "Arch Linux", "rolling"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\$x\"\n", "Say \"hi\" $x", ""},
      {"NAME=Foo\n", std::nullopt, ""},
      {"PRETTY_NAME=\n VERSION_ID = \"1.0\" \n", "", "1.0"},
  };
  for (const auto& c : cases) {
    put("etc/os-release", c.text);
    auto os = facts().OperatingSystem();
    ASSERT_TRUE(os);
    EXPECT_EQ((*os)[0].Caption, c.caption) << c.text;
    EXPECT_EQ((*os)[0].Version, c.version) << c.text;
  }
  fs::remove(root_ / "etc/os-release");
  put("usr/lib/os-release", "PRETTY_NAME=\"Vendor OS\"\n");
  EXPECT_EQ((*facts().OperatingSystem())[0].Caption, "Vendor OS");
}

TEST_F(DeviceLinuxFacts, BootDeviceAndBootTimeForms) {
  put("proc/self/mounts", "/dev/disk\\040one / ext4 rw 0 0\n");
  put("proc/stat", "cpu 1\nbtime nonsense\n");
  auto os = facts().OperatingSystem();
  ASSERT_TRUE(os);
  EXPECT_EQ((*os)[0].BootDevice, "/dev/disk one");
  EXPECT_FALSE((*os)[0].LastBootUpTime.has_value());
}

TEST_F(DeviceLinuxFacts, ThisMachine) {
  auto os = LinuxSystemFacts().OperatingSystem();
  ASSERT_TRUE(os);
  EXPECT_TRUE((*os)[0].LastBootUpTime.has_value());
  EXPECT_FALSE((*os)[0].BootDevice.empty());
}

}  // namespace
}  // namespace ombrix::device
