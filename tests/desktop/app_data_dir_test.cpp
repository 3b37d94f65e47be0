/*
 * Checks how the application data directory is resolved from three inputs: the test data-dir
 * override, the XDG data home and HOME, each of which may be unset (null). The override is used
 * whenever it is set, and an empty override is an error. An XDG value counts only when it is
 * absolute, and HOME is the last fallback. ensure_app_data_dir runs the same resolution and then
 * creates the directory with its parents, and data_file_path joins a directory and a file name
 * with one slash.
 */
#include "desktop/app_data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "tests/desktop/harness_client.h"

namespace tonvik::shell {
namespace {

TEST(AppDataDir, ResolvesFromTheEnvironment) {
  // One row per environment; a null field means the variable is unset, which the resolver treats
  // differently from an empty string.
  struct Case {
    const char* data_dir;
    const char* xdg;
    const char* home;
    const char* want;  // the directory, or the message
    bool ok;
  };
  // Trailing slashes never double up: "/xdg/" gives "/xdg/org.tonvik.TestGenerator", and a HOME of
  // "/" gives "/.local/share/org.tonvik.TestGenerator".
  const Case cases[] = {
      {"/data/t", "/xdg", "/home/u", "/data/t", true},
      {"relative/dir", nullptr, nullptr, "relative/dir", true},  // unchanged, even without HOME
      {"", "/xdg", "/home/u", "TONVIK_TEST_DATA_DIR must not be empty", false},
      {"", nullptr, nullptr, "TONVIK_TEST_DATA_DIR must not be empty", false},
      {nullptr, "/xdg", "/home/u", "/xdg/org.tonvik.TestGenerator", true},
      {nullptr, "/xdg/", "/home/u", "/xdg/org.tonvik.TestGenerator", true},
      {nullptr, "xdg", "/home/u", "/home/u/.local/share/org.tonvik.TestGenerator", true},  // not absolute
      {nullptr, "", "/home/u", "/home/u/.local/share/org.tonvik.TestGenerator", true},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/org.tonvik.TestGenerator", true},
      {nullptr, nullptr, "/", "/.local/share/org.tonvik.TestGenerator", true},
      {nullptr, nullptr, nullptr, "Application data directory unavailable", false},
      {nullptr, "relative", nullptr, "Application data directory unavailable", false},
  };
  for (const Case& c : cases) {
    // The three fields go to the resolver in the order override, XDG, HOME.
    const auto dir = application_data_dir({c.data_dir, c.xdg, c.home});
    // Null prints as "(unset)", so a failing row shows which variables were set.
    const std::string label = std::string(c.data_dir ? c.data_dir : "(unset)") + " " + (c.xdg ? c.xdg : "(unset)") +
                              " " + (c.home ? c.home : "(unset)");
    // ASSERT ends the test here, so the next line never dereferences the wrong side of the result.
    ASSERT_EQ(dir.ok(), c.ok) << label;
    // want holds the directory for rows that succeed and the message for rows that fail, so one
    // comparison covers both.
    EXPECT_EQ(dir.ok() ? *dir : dir.error(), c.want) << label;
  }
}

TEST(AppDataDir, EnsureCreatesMissingParentsAndAcceptsAnExistingDirectory) {
  test::TempDir tmp;
  const std::string dir = tmp.file("a/b/c");
  // The mask is fixed so the created mode does not depend on the runner, and it is restored
  // straight after the call.
  const mode_t old_mask = umask(022);
  const auto made = ensure_app_data_dir({dir.c_str(), nullptr, nullptr});
  umask(old_mask);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, dir);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // 0777 less the mask
  // A second call on the now-existing directory must still succeed.
  EXPECT_TRUE(ensure_app_data_dir({dir.c_str(), nullptr, nullptr}));
  const std::string with_slash = dir + "/";
  // A trailing slash on the same directory is accepted too.
  EXPECT_TRUE(ensure_app_data_dir({with_slash.c_str(), nullptr, nullptr}));
}

TEST(AppDataDir, EnsureAnswersTheSystemTextWhenAFileIsInTheWay) {
  test::TempDir tmp;
  // A regular file now occupies the path, first as a parent and then as the target itself.
  std::ofstream(tmp.file("plain")) << "x";
  const std::string inside = tmp.file("plain/sub");
  const auto below = ensure_app_data_dir({inside.c_str(), nullptr, nullptr});
  ASSERT_FALSE(below);
  // Errors carry the system's message followed by the errno in the form "(os error N)".
  EXPECT_EQ(below.error(), "Not a directory (os error 20)");
  const std::string itself = tmp.file("plain");
  const auto same = ensure_app_data_dir({itself.c_str(), nullptr, nullptr});
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "File exists (os error 17)");
  // An empty override is refused even though HOME would be usable, so there is no fallback past
  // it.
  const auto empty = ensure_app_data_dir({"", nullptr, "/home/u"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "TONVIK_TEST_DATA_DIR must not be empty");
}

TEST(AppDataDir, FilePathJoinsWithOneSlash) {
  EXPECT_EQ(data_file_path("/d", "profile.json"), "/d/profile.json");
  // A trailing slash on the directory is not repeated, and a relative directory stays relative.
  EXPECT_EQ(data_file_path("/d/", "profile.json"), "/d/profile.json");
  EXPECT_EQ(data_file_path("rel", "x.sdp"), "rel/x.sdp");
}

}  // namespace
}  // namespace tonvik::shell
