// `name`: a new name that would leave the module's name file unreadable is refused.
#include "commands/name.hpp"

#include <gtest/gtest.h>

namespace omvela::cli {
namespace {

// Calls check_unit_name directly, with no process or module, so each rule is checked on the name's
// bytes alone.
TEST(UnitName, RefusesWhatTheNameFileCannotHold) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  // Tab, line feed and carriage return are the control characters accepted here. The NUL case
  // passes its length, 4, because a plain literal would end at the NUL and become "nul", a name
  // with nothing to refuse.
  const Case cases[] = {
      {"Stage left", ""},
      {"", ""},
      {"a]]>b \"quoted\" & <tag>", ""},
      {"tab\there\nnew line\r", ""},
      {"B\xC3\xBChne \xF0\x9F\x8E\xA4", ""},
      {"\xEF\xBF\xBD", ""},  // U+FFFD is allowed; only U+FFFE and U+FFFF are not
      {std::string("nul\0", 4), "a unit name cannot contain U+0000: the Wi-Fi module's name file could not be read back"},
      {"bell\a", "a unit name cannot contain U+0007: the Wi-Fi module's name file could not be read back"},
      {"v\x0Btab", "a unit name cannot contain U+000B: the Wi-Fi module's name file could not be read back"},
      {"\x1F", "a unit name cannot contain U+001F: the Wi-Fi module's name file could not be read back"},
      {"x\xEF\xBF\xBE", "a unit name cannot contain U+FFFE: the Wi-Fi module's name file could not be read back"},
      {"\xEF\xBF\xBF", "a unit name cannot contain U+FFFF: the Wi-Fi module's name file could not be read back"},
      {"latin1 \xE9t\xE9", "a unit name must be UTF-8 text"},
      {"\xED\xA0\x80", "a unit name must be UTF-8 text"},  // a lone surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_unit_name(c.name);
    if (c.error.empty()) {
      // The streamed error() is evaluated only when the expectation fails, so it is not called on
      // an accepted name.
      EXPECT_TRUE(checked.has_value()) << checked.error().full();
    } else {
      // ASSERT rather than EXPECT: the next line reads error(), which needs a refusal. A name
      // wrongly accepted therefore ends the test, and later cases do not run.
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().full(), c.error);
    }
  }
}

}  // namespace
}  // namespace omvela::cli
