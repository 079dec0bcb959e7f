// The main of the test programs that run in a network namespace of their own (see
// own_network.hpp). The namespace is made first thing, while the process still has a
// single thread, which a user namespace requires; every child a test starts (omvela,
// the bridge, a shell) inherits it.
#include "client/tests/own_network.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace omvela::testing {
namespace {

std::optional<std::string> g_without;

std::string failed(const std::string& step, int err) { return step + ": " + std::strerror(err); }

// Writes a short text to a file of /proc in one write; the error number of a failure, else 0.
int write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const auto n = ::write(fd, text.data(), text.size());
  const int err = n == static_cast<ssize_t>(text.size()) ? 0 : n < 0 ? errno : EIO;
  ::close(fd);
  return err;
}

// A new namespace's loopback interface is down: nothing reaches 127.0.0.0/8 until it is up.
std::optional<std::string> loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("socket", errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  int err = 0;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    err = errno;
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) err = errno;
  }
  ::close(fd);
  if (err != 0) return failed("bringing up the loopback interface", err);
  return std::nullopt;
}

// The address a unit has on its own access point, on the loopback interface too: a
// test stands a module there to be reached as through that access point.
std::optional<std::string> own_ap_address_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("socket", errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo:ap", IFNAMSIZ - 1);
  auto* address = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
  address->sin_family = AF_INET;
  int err = ::inet_pton(AF_INET, kOwnApAddress, &address->sin_addr) == 1 ? 0 : EINVAL;
  if (err == 0 && ::ioctl(fd, SIOCSIFADDR, &request) != 0) err = errno;
  if (err == 0) {
    ::inet_pton(AF_INET, "255.255.255.255", &address->sin_addr);
    if (::ioctl(fd, SIOCSIFNETMASK, &request) != 0) err = errno;
  }
  ::close(fd);
  if (err != 0) return failed(std::string("putting ") + kOwnApAddress + " on the loopback interface", err);
  return std::nullopt;
}

std::optional<std::string> enter_own_network() {
  // Where the process may (root, or a container that grants it): a network namespace
  // alone, every credential as it was.
  if (::unshare(CLONE_NEWNET) == 0) {
    if (auto fault = loopback_up()) return fault;
    return own_ap_address_up();
  }
  const int alone = errno;
  // Otherwise inside a user namespace of its own that maps the same user and group, as
  // `unshare -rn` does, but without becoming root there.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return failed(failed("unshare", alone) + "; with a user namespace", errno);
  }
  if (const int err = write_proc("/proc/self/setgroups", "deny")) return failed("/proc/self/setgroups", err);
  if (const int err = write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")) {
    return failed("/proc/self/uid_map", err);
  }
  if (const int err = write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    return failed("/proc/self/gid_map", err);
  }
  if (auto fault = loopback_up()) return fault;
  if (auto fault = own_ap_address_up()) return fault;
  // The new user namespace gave this process every capability over what it owns, the
  // user's own files among them. A test that makes a file unreadable must find it so,
  // as it would outside: the capabilities go again. Root keeps what root had.
  if (uid != 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capset, &header, none) != 0) return failed("dropping capabilities", errno);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> without_own_network() { return g_without; }

}  // namespace omvela::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no network.
  if (!GTEST_FLAG_GET(list_tests)) {
    if (auto fault = omvela::testing::enter_own_network()) {
      omvela::testing::g_without =
          "this test binds or reaches a port that every program on the machine shares, and no network "
          "namespace of its own could be made for it (" + *fault + ")";
    }
  }
  return RUN_ALL_TESTS();
}
