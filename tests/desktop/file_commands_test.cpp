// The file commands through the harness: the application data directory,
// saves and loads with their limits and messages, result and SDP exports.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include "core/base/fd.h"
#include "core/json/writer.h"
#include "core/profile/profile_json.h"
#include "core/sdp/description.h"
#include "core/workload/workload_json.h"
#include "desktop/sdp_export.h"
#include "tests/core/net/udp_sink.h"
#include "tests/desktop/harness_client.h"

namespace tonvik::test {
namespace {

// A harness whose application data directory is `dir` (null: the variable unset).
std::function<void()> data_dir(const char* dir) {
  // The lambda keeps the pointer, not a copy of the text, so the characters are read only when it
  // runs. Overwriting with 1 replaces any inherited value, and a null pointer unsets the variable
  // so the harness has to resolve the directory another way.
  return [dir] {
    if (dir != nullptr) {
      setenv("TONVIK_TEST_DATA_DIR", dir, 1);
    } else {
      unsetenv("TONVIK_TEST_DATA_DIR");
    }
  };
}

// A success answer has no "err" and gives the empty string. Comparing with a message therefore
// fails on success, and a non-empty result means a refusal.
std::string err_of(const Value& answer) { return answer.contains("err") ? answer["err"].get<std::string>() : ""; }

// The default profile made runnable on loopback for a short while.
TEST(FileCommands, ProfileSavedIndentedAndLoadedBack) {
  TempDir tmp;
  // The nested directory does not exist yet, so the first command also tests that its parents are
  // created.
  const std::string dir = tmp.file("data/nested");
  Harness h(data_dir(dir.c_str()));
  const Value profile = h.ok("defaults");

  // A load with nothing saved answers the system's text, and creates the directory.
  EXPECT_EQ(err_of(h.request("load_profile")), "No such file or directory (os error 2)");
  // The refused load has already created the directory, so stat must find it.
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  const Value path = h.ok("save_profile", {{"profile", profile}});
  // The save answers with the path it wrote.
  EXPECT_EQ(path, dir + "/profile.json");
  // The "defaults" answer round-trips to Profile::default_profile(), so the file must be its
  // indented text byte for byte.
  EXPECT_EQ(read_file(dir + "/profile.json"), json::to_text(Profile::default_profile(), json::Layout::Indented));
  // Only the target file remains, so a save leaves no other file behind.
  EXPECT_EQ(dir_entries(dir), std::set<std::string>{"profile.json"});
  EXPECT_EQ(h.ok("load_profile"), profile);

  // An invalid profile is not written; the saved one stays.
  Value invalid = profile;
  // Zero channels fails validation, so the save refuses it.
  invalid["channels"] = 0;
  const Value refused = h.request("save_profile", {{"profile", invalid}});
  EXPECT_FALSE(err_of(refused).empty()) << refused.dump();
  EXPECT_EQ(h.ok("load_profile"), profile);

  // Edited by hand: a file that parses but no longer validates, and one that does not parse.
  write_text(dir + "/profile.json", json::dump(invalid, json::Layout::Indented));
  // A file that parses but does not validate gives the same message as the refused save of the
  // same record.
  EXPECT_EQ(err_of(h.request("load_profile")), err_of(refused));
  write_text(dir + "/profile.json", "{\"name\": 7}");
  EXPECT_NE(err_of(h.request("load_profile")).find("line 1"), std::string::npos);
}

TEST(FileCommands, LoadLimitsAreExactToTheByte) {
  TempDir tmp;
  Harness h(data_dir(tmp.path().c_str()));
  struct Case {
    const char* save;
    const char* load;
    const char* file;
    Value record;
    std::size_t limit;
    const char* too_large;
  };
  const Case cases[] = {
      {"save_profile", "load_profile", "profile.json", json::to_value(Profile::default_profile()), 16'384,
       "Profile too large"},
      {"workload_save", "workload_load", "workload.json", json::to_value(Workload::default_workload()), 131'072,
       "Workload too large"},
  };
  for (const Case& c : cases) {
    // Each save command takes its record under a key named for its kind.
    const std::string key = std::string(c.save) == "save_profile" ? "profile" : "workload";
    ASSERT_TRUE(h.ok(c.save, {{key, c.record}}).is_string()) << c.save;
    const std::string saved = read_file(tmp.file(c.file));
    // This keeps the padding below positive: with an unsigned size, a saved text at or over the
    // limit would make the subtraction wrap.
    ASSERT_LT(saved.size(), c.limit);
    // Trailing white space keeps the text valid up to any size.
    write_text(tmp.file(c.file), saved + std::string(c.limit - saved.size(), ' '));
    // Padded to exactly c.limit bytes, for example 16,384 for a profile, the load must still
    // succeed and return the same record.
    EXPECT_EQ(h.ok(c.load), c.record) << c.load << " at the limit";
    write_text(tmp.file(c.file), saved + std::string(c.limit + 1 - saved.size(), ' '));
    // One byte more, c.limit + 1, must give the kind's own size message.
    EXPECT_EQ(err_of(h.request(c.load)), c.too_large) << c.load << " one byte over";
  }
  // An endless file is refused at once rather than read.
  ASSERT_EQ(unlink(tmp.file("profile.json").c_str()), 0);
  // /dev/zero never ends. The expected answer is the size refusal, so the load must stop at the
  // limit instead of reading to the end of the file.
  ASSERT_EQ(symlink("/dev/zero", tmp.file("profile.json").c_str()), 0);
  EXPECT_EQ(err_of(h.request("load_profile")), "Profile too large");
}

// Validation looks only at enabled legs, so the interface named by a disabled
// leg B can make an otherwise valid record any size: `pad` bytes of it.
Profile padded_profile(std::size_t pad) {
  Profile p = Profile::default_profile();
  p.legs[1].enabled = false;
  // A run of 'x' needs no escaping in JSON, so the saved text grows by exactly pad bytes. Padding
  // 0 leaves the default text length.
  p.legs[1].interface.id = std::string(pad, 'x');
  return p;
}

Workload padded_workload(std::size_t pad) {
  Workload w = Workload::default_workload();
  // at(0) and std::get throw unless the default workload has a first item and that item is a media
  // test.
  std::get<tonvik::Test::Media>(w.items.at(0).test.value).profile = padded_profile(pad);
  return w;
}

TEST(FileCommands, ASaveItsLoadWouldRefuseIsRefusedAndKeepsThePreviousFile) {
  struct Padded {
    Value record;
    std::string text;  // as the save writes it
  };
  struct Case {
    const char* save;
    const char* load;
    const char* key;
    const char* file;
    std::size_t limit;
    const char* too_large;
    std::function<Padded(std::size_t)> padded;
  };
  const Case cases[] = {
      {"save_profile", "load_profile", "profile", "profile.json", 16'384, "Profile too large",
       [](std::size_t pad) {
         const Profile p = padded_profile(pad);
         return Padded{json::to_value(p), json::to_text(p, json::Layout::Indented)};
       }},
      {"workload_save", "workload_load", "workload", "workload.json", 131'072, "Workload too large",
       [](std::size_t pad) {
         const Workload w = padded_workload(pad);
         return Padded{json::to_value(w), json::to_text(w, json::Layout::Indented)};
       }},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    Harness h(data_dir(tmp.path().c_str()));
    // padded(0) is the unpadded baseline text that stays on disk through the refusal below.
    const Padded previous = c.padded(0);
    ASSERT_EQ(h.ok(c.save, {{c.key, previous.record}}), tmp.file(c.file)) << c.save;
    ASSERT_EQ(read_file(tmp.file(c.file)), previous.text) << c.save;
    // room is the number of bytes free under the limit. Because each pad byte adds one byte,
    // padded(room) is exactly c.limit long and padded(room + 1) is one over. For example, a
    // 3,000-byte profile text gives room 13,384.
    const std::size_t room = c.limit - previous.text.size();

    const Padded over = c.padded(room + 1);
    // This checks the one-byte-per-pad assumption before the size refusal is judged.
    ASSERT_EQ(over.text.size(), c.limit + 1) << c.save;
    // The save refuses a text its own load would refuse, and it answers with the load's message.
    EXPECT_EQ(err_of(h.request(c.save, {{c.key, over.record}})), c.too_large) << c.save << " one byte over";
    // Compared whole but not printed: the texts run to the limit.
    EXPECT_TRUE(read_file(tmp.file(c.file)) == previous.text) << c.save << " one byte over changed the file";
    // The refused save leaves no partial or temporary file next to the kept one.
    EXPECT_EQ(dir_entries(tmp.path()), std::set<std::string>{c.file}) << c.save << " one byte over";
    EXPECT_EQ(h.ok(c.load), previous.record) << c.load << " after the refusal";

    const Padded at = c.padded(room);
    ASSERT_EQ(at.text.size(), c.limit) << c.save;
    // A text of exactly c.limit bytes is both saved and loaded back.
    EXPECT_EQ(h.ok(c.save, {{c.key, at.record}}), tmp.file(c.file)) << c.save << " at the limit";
    EXPECT_TRUE(read_file(tmp.file(c.file)) == at.text) << c.save << " at the limit wrote another text";
    EXPECT_EQ(h.ok(c.load), at.record) << c.load << " at the limit";
  }
}

TEST(FileCommands, WorkloadSavedIndentedAndLoadedBack) {
  TempDir tmp;
  Harness h(data_dir(tmp.path().c_str()));
  const Value workload = json::to_value(Workload::default_workload());
  // The system's error text and number are passed through as "(os error N)".
  EXPECT_EQ(err_of(h.request("workload_load")), "No such file or directory (os error 2)");
  EXPECT_EQ(h.ok("workload_save", {{"workload", workload}}), tmp.file("workload.json"));
  EXPECT_EQ(read_file(tmp.file("workload.json")),
            json::to_text(Workload::default_workload(), json::Layout::Indented));
  EXPECT_EQ(h.ok("workload_load"), workload);
}

TEST(FileCommands, DirectoryMessages) {
  {
    // An empty value counts as set, and is refused rather than treated like an unset variable.
    Harness h(data_dir(""));
    const Value profile = h.ok("defaults");
    // Each of these four file commands checks the directory first, so all give the same message,
    // including an SDP export that would otherwise succeed.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, Value>>{
             {"load_profile", Value()},
             {"save_profile", {{"profile", profile}}},
             {"workload_load", Value()},
             {"export_sdp", {{"profile", profile}, {"leg", 0}, {"actualRun", false}}}}) {
      EXPECT_EQ(err_of(h.request(cmd, args)), "TONVIK_TEST_DATA_DIR must not be empty") << cmd;
    }
  }
  {
    TempDir home;
    // With no override and no XDG_DATA_HOME set, the directory falls back to HOME's .local/share
    // with the application's id appended.
    Harness h([&] {
      unsetenv("TONVIK_TEST_DATA_DIR");
      unsetenv("XDG_DATA_HOME");
      setenv("HOME", home.path().c_str(), 1);
    });
    EXPECT_EQ(h.ok("save_profile", {{"profile", h.ok("defaults")}}),
              home.path() + "/.local/share/org.tonvik.TestGenerator/profile.json");
  }
  {
    // With none of the three variables set, no directory can be derived and every file command
    // must refuse.
    Harness h([] {
      unsetenv("TONVIK_TEST_DATA_DIR");
      unsetenv("XDG_DATA_HOME");
      unsetenv("HOME");
    });
    EXPECT_EQ(err_of(h.request("load_profile")), "Application data directory unavailable");
  }
}

TEST(FileCommands, AFailedSaveLeavesThePreviousFileIntact) {
  TempDir tmp;
  write_text(tmp.file("profile.json"), "the previous profile");
  // The harness may write at most 64 bytes to any one file: the save fails part-way.
  Harness h([&] {
    setenv("TONVIK_TEST_DATA_DIR", tmp.path().c_str(), 1);
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG, reported as os error 27,
    // instead of killing the harness.
    signal(SIGXFSZ, SIG_IGN);
    // 64 bytes is less than the indented default profile, so the write fails part-way.
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(err_of(h.request("save_profile", {{"profile", h.ok("defaults")}})), "File too large (os error 27)");
  EXPECT_EQ(read_file(tmp.file("profile.json")), "the previous profile");
  // The failed save removes whatever it wrote, so no second file remains.
  EXPECT_EQ(dir_entries(tmp.path()), std::set<std::string>{"profile.json"});
}

TEST(FileCommands, ASaveIntoAReadOnlyDirectoryIsRefusedAndKeepsThePreviousFile) {
  TempDir tmp;
  Profile previous = Profile::default_profile();
  previous.name = "previous";
  const std::string previous_text = json::to_text(previous, json::Layout::Indented);
  write_text(tmp.file("profile.json"), previous_text);
  // Mode 0555 forbids creating or renaming entries in the directory, while the existing file can
  // still be read.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0555), 0);
  // Root writes anywhere: the harness runs as an ordinary user.
  const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  if (geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "no unprivileged user";
  // A uid of 0 here only means the test is not running as root, and the lambda then leaves the
  // identity unchanged.
  const uid_t uid = nobody ? nobody->pw_uid : 0;
  const gid_t gid = nobody ? nobody->pw_gid : 0;
  // The build tree may lie where that user cannot reach (a private checkout):
  // the harness is opened while still root and started by descriptor.
  const std::string harness = harness_path();
  // The descriptor is opened while still privileged. O_CLOEXEC closes it in the harness once the
  // exec succeeds.
  const Fd exe(open(harness.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(exe) << harness << ": " << std::strerror(errno);
  {
    Harness h([&] {
      setenv("TONVIK_TEST_DATA_DIR", tmp.path().c_str(), 1);
      if (uid == 0) return;
      // Supplementary groups and the gid are dropped before the uid, because once the uid is
      // unprivileged the process can no longer change them. Status 126 marks a failed drop.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
      char* const argv[] = {const_cast<char*>(harness.c_str()), nullptr};
      // Executing by descriptor avoids looking up the path again as the unprivileged user.
      fexecve(exe.get(), argv, environ);
      // This is reached only if fexecve fails.
      _exit(127);
    });
    Value replacement = h.ok("defaults");
    replacement["name"] = "replacement";
    EXPECT_EQ(err_of(h.request("save_profile", {{"profile", replacement}})), "Permission denied (os error 13)");
    EXPECT_EQ(h.ok("load_profile")["name"], "previous");
  }
  // Write permission is restored so the temporary directory can be emptied and removed.
  chmod(tmp.path().c_str(), 0755);
  EXPECT_EQ(read_file(tmp.file("profile.json")), previous_text);
  EXPECT_EQ(dir_entries(tmp.path()), std::set<std::string>{"profile.json"});
}

TEST(FileCommands, EverySdpExportIsANewFileHoldingTheDescriptionText) {
  TempDir tmp;
  Harness h(data_dir(tmp.path().c_str()));
  const Value profile = h.ok("defaults");
  const Value args = {{"profile", profile}, {"leg", 0}, {"actualRun", false}};
  const Value first = h.ok("export_sdp", args);
  const Value second = h.ok("export_sdp", args);
  ASSERT_TRUE(first.is_object() && second.is_object());
  // Both exports describe the same configured run, yet each one gets its own file.
  EXPECT_EQ(first["description"], second["description"]);  // the same configured description
  EXPECT_NE(first["path"], second["path"]);
  for (const Value& answer : {first, second}) {
    const std::string path = answer["path"].get<std::string>();
    const std::string sdp = answer["description"]["sdp"].get<std::string>();
    EXPECT_EQ(read_file(path), sdp);
    // SDP lines end in CRLF, and the file holds the text unchanged.
    EXPECT_NE(sdp.find("\r\n"), std::string::npos);
    std::string stem = answer["description"]["filename"].get<std::string>();
    // This drops the four-character ".sdp" suffix, so it requires the filename to end in it. For
    // example, "Leg_A-1.sdp" gives the prefix "<dir>/Leg_A-1-export-".
    stem.resize(stem.size() - 4);
    const std::string prefix = tmp.path() + "/" + stem + "-export-";
    ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
    // The id lies between the prefix and the final ".sdp", and must be all digits.
    const std::string id = path.substr(prefix.size(), path.size() - prefix.size() - 4);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".sdp");
  }
  // The answer is a value tree: its keys in byte order.
  const auto line = [&](const Value& a) {
    // The raw line is read so the key order can be checked: "description" sorts before "path", and
    // "clock" is the first key inside the description.
    h.send_line(Value{{"cmd", "export_sdp"}, {"args", a}}.dump());
    return h.read_line().value_or("");
  };
  EXPECT_EQ(line(args).rfind("{\"ok\":{\"description\":{\"clock\":", 0), 0u);

  // The refusals of the body.
  EXPECT_EQ(err_of(h.request("export_sdp", {{"leg", 0}, {"actualRun", false}})), "A configured profile is required");
  EXPECT_EQ(err_of(h.request("export_sdp", {{"profile", nullptr}, {"leg", 0}, {"actualRun", false}})),
            "A configured profile is required");
  // With no run started yet, there is nothing to describe for the actual run.
  EXPECT_EQ(err_of(h.request("export_sdp", {{"profile", profile}, {"leg", 0}, {"actualRun", true}})),
            "No actual run to describe");
  // Only legs 0 and 1 exist.
  EXPECT_EQ(err_of(h.request("export_sdp", {{"profile", profile}, {"leg", 2}, {"actualRun", false}})),
            "Select leg A or B");
  // There are three files: the two exports above and the raw-line export. None of the refusals
  // wrote a file.
  EXPECT_EQ(dir_entries(tmp.path()).size(), 3u);
}

TEST(FileCommands, SdpExportFileNames) {
  TempDir tmp;
  SdpDescription d;
  d.sdp = "v=0\r\n";
  // Refused names include a missing or wrong-case suffix, a space, an extra dot, a non-ASCII byte
  // and a path step.
  for (const char* bad : {"", "sdp", "a.txt", "a b.sdp", "a.b.sdp", "x.SDP", "\xC3\xA9.sdp", "../x.sdp"}) {
    d.filename = bad;
    const auto r = shell::write_sdp_export(tmp.path(), d);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Invalid SDP filename") << bad;
  }
  // A bare ".sdp" is accepted with an empty stem, so the name starts with "-export-".
  d.filename = ".sdp";
  const auto bare = shell::write_sdp_export(tmp.path(), d);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->rfind(tmp.path() + "/-export-", 0), 0u) << *bare;
  d.filename = "Leg_A-1.sdp";
  const auto named = shell::write_sdp_export(tmp.path(), d);
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->rfind(tmp.path() + "/Leg_A-1-export-", 0), 0u) << *named;
  EXPECT_EQ(read_file(*named), "v=0\r\n");
  // The writer does not create a missing directory, so the export fails.
  EXPECT_FALSE(shell::write_sdp_export(tmp.file("missing"), d));
}

TEST(FileCommands, ResultExportOnlyAfterTheRunAndItsAnalysis) {
  TempDir tmp;
  const test::UdpSink sink;

  Harness h(data_dir(tmp.path().c_str()));
  // Before any run there is nothing to export.
  EXPECT_EQ(err_of(h.request("export_result")), "No run to export");
  const Value profile = profile_for(h, sink.port(), 60000);
  ASSERT_TRUE(h.ok("start", {{"profile", profile}, {"verifyOutput", true}}).is_null());
  // While the run is going on, the export is refused.
  EXPECT_EQ(err_of(h.request("export_result")), "Stop or complete the run before exporting");
  ASSERT_TRUE(h.ok("stop").is_null());
  const Value snapshot = h.wait_finished();
  ASSERT_TRUE(snapshot.is_object());

  const Value path = h.ok("export_result");
  ASSERT_TRUE(path.is_string());
  const std::string p = path.get<std::string>();
  const std::string prefix = tmp.path() + "/tx-result-";
  ASSERT_EQ(p.rfind(prefix, 0), 0u) << p;
  // The first non-digit after the prefix must be the '.' of ".json". For "123.json" that is index
  // 3, which equals 8 - 5.
  EXPECT_EQ(p.substr(prefix.size()).find_first_not_of("0123456789"), p.size() - prefix.size() - 5);
  EXPECT_EQ(p.substr(p.size() - 5), ".json");

  const std::string text = read_file(p);
  const Value file = Value::parse(text, nullptr, false);
  ASSERT_TRUE(file.is_object()) << text.substr(0, 200);
  EXPECT_EQ(text, json::dump(file, json::Layout::Indented));  // indented, keys in byte order
  std::vector<std::string> keys;
  for (const auto& [k, v] : file.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"profile", "recipe", "recipe_duration_evidence", "result"}));
  EXPECT_EQ(file["profile"], profile);
  EXPECT_EQ(file["recipe"]["id"], "tone");
  EXPECT_EQ(file["result"]["running"], false);
  // Stopping the run marks it as cancelled rather than completed.
  EXPECT_EQ(file["result"]["cancelled"], true);
  EXPECT_EQ(file["result"]["analysis"]["finished"], true);
  EXPECT_EQ(file["result"]["generated_frame_end"], snapshot["generated_frame_end"]);
  // The duration evidence carries at least the generated media time.
  EXPECT_TRUE(file["recipe_duration_evidence"].contains("generated_media_ms"));

  // A second export is a second file.
  const Value again = h.ok("export_result");
  // Each export gets its own file name.
  EXPECT_NE(again, path);
  EXPECT_EQ(dir_entries(tmp.path()).size(), 2u);
}

// A data directory whose name is not UTF-8 (the system allows any bytes but
// '/' and NUL): every answer naming it is still valid UTF-8 JSON, with U+FFFD
// for each ill-formed subpart, while the files go to the real directory.
TEST(FileCommands, AnswersNamingADirectoryThatIsNotUtf8AreValidJson) {
  TempDir tmp;
  const std::string name = "data-\xFF\xFE-\xE2\x82-\xE2\x86\x92\xF0\x9F\x8E\xB5";
  const std::string shown = tmp.path() + "/data-\xEF\xBF\xBD\xEF\xBF\xBD-\xEF\xBF\xBD-\xE2\x86\x92\xF0\x9F\x8E\xB5";
  // dir holds the raw bytes and is used for every file access. shown is the form the answers
  // carry.
  const std::string dir = tmp.file(name);
  const test::UdpSink sink;
  Harness h(data_dir(dir.c_str()));

  // The raw answer line goes to a strict reader: a single ill-formed byte fails it.
  const auto ok_strict = [&](const std::string& cmd, const Value& args = Value()) {
    Value req = {{"cmd", cmd}};
    if (!args.is_null()) req["args"] = args;
    EXPECT_TRUE(h.send_line(req.dump()));
    const std::string line = h.read_line().value_or("");
    const Value answer = Value::parse(line, nullptr, false);
    EXPECT_TRUE(answer.is_object() && answer.contains("ok")) << cmd << ": " << testing::PrintToString(line);
    return answer.is_object() && answer.contains("ok") ? answer["ok"] : Value();
  };
  // The file an answered path names, in the real directory.
  const auto real_file = [&](const Value& path) {
    const std::string p = path.is_string() ? path.get<std::string>() : "";
    EXPECT_EQ(p.rfind(shown + "/", 0), 0u) << testing::PrintToString(p);
    return p.size() > shown.size() ? dir + p.substr(shown.size()) : dir + "/(none)";
  };

  const Value profile = profile_for(h, sink.port(), 60000);
  EXPECT_EQ(ok_strict("save_profile", {{"profile", profile}}), shown + "/profile.json");
  EXPECT_EQ(Value::parse(read_file(dir + "/profile.json"), nullptr, false), profile);
  EXPECT_EQ(ok_strict("workload_save", {{"workload", json::to_value(Workload::default_workload())}}),
            shown + "/workload.json");
  EXPECT_EQ(read_file(dir + "/workload.json"), json::to_text(Workload::default_workload(), json::Layout::Indented));

  const Value sdp = ok_strict("export_sdp", {{"profile", profile}, {"leg", 0}, {"actualRun", false}});
  ASSERT_TRUE(sdp.is_object());
  EXPECT_EQ(read_file(real_file(sdp["path"])), sdp["description"]["sdp"].get<std::string>());

  ASSERT_TRUE(h.ok("start", {{"profile", profile}, {"verifyOutput", false}}).is_null());
  ASSERT_TRUE(h.ok("stop").is_null());
  ASSERT_TRUE(h.wait_finished().is_object());
  const Value result = ok_strict("export_result");
  EXPECT_EQ(Value::parse(read_file(real_file(result)), nullptr, false)["profile"], profile);

  // Only the raw-named directory exists, so nothing was created under the shown name.
  EXPECT_EQ(dir_entries(tmp.path()), std::set<std::string>{name});
  // The four files are the profile, the workload, one SDP export and one result.
  EXPECT_EQ(dir_entries(dir).size(), 4u);
}

TEST(FileCommands, WorkloadExportsOnceEveryItemHasEnded) {
  TempDir tmp;
  const test::UdpSink sink;

  Harness h(data_dir(tmp.path().c_str()));
  // With no workload configured, both exports are refused with their own messages.
  EXPECT_EQ(err_of(h.request("workload_export")), "No workload");
  EXPECT_EQ(err_of(h.request("export_workload_sdp", {{"id", "stream-1"}, {"leg", 0}, {"actualRun", false}})),
            "Apply a workload first");
  Value w = h.ok("workload_default");
  ASSERT_TRUE(w.is_object());
  Value& item = w["items"][0];
  const std::string id = item["id"].get<std::string>();
  Value& profile = item["test"]["profile"];
  // A short run to the sink with no fault window lets the item end quickly.
  profile["duration_ms"] = 200;
  profile["legs"][0]["port"] = sink.port();
  for (Value& leg : profile["legs"]) {
    leg["fault_start_ms"] = 0;
    leg["fault_end_ms"] = 0;
  }
  ASSERT_TRUE(h.ok("workload_configure", {{"workload", w}, {"verifyOutput", true}}).is_null());
  // Export waits for every item to end and for the verification to finish.
  const std::string not_yet = "Finish or Stop all workload items and wait for requested verification before export";
  EXPECT_EQ(err_of(h.request("workload_export")), not_yet);

  // The configured description of a media item, as a new file each time.
  const Value configured = h.ok("export_workload_sdp", {{"id", id}, {"leg", 0}, {"actualRun", false}});
  ASSERT_TRUE(configured.is_object());
  EXPECT_EQ(configured["item_id"], id);
  EXPECT_EQ(configured["description"]["scope"], "configured");
  EXPECT_EQ(read_file(configured["path"].get<std::string>()), configured["description"]["sdp"].get<std::string>());
  // Unknown ids give different messages for the configured lookup and the actual-run lookup.
  EXPECT_EQ(err_of(h.request("export_workload_sdp", {{"id", "no-such"}, {"leg", 0}, {"actualRun", false}})),
            "Select a configured media workload item");
  EXPECT_EQ(err_of(h.request("export_workload_sdp", {{"id", "no-such"}, {"leg", 0}, {"actualRun", true}})),
            "Unknown workload item");
  // A configured item with no finished run has no actual description yet.
  EXPECT_EQ(err_of(h.request("export_workload_sdp", {{"id", id}, {"leg", 0}, {"actualRun", true}})),
            "No actual media run retained for this workload item");

  ASSERT_TRUE(h.ok("workload_action", {{"action", "all"}}).is_null());
  Value snapshot;
  // The export itself is polled as the wait. Each refusal until then must be the not-yet message,
  // and 30 s bounds the wait.
  const auto until = Clock::now() + 30s;
  for (;;) {
    const Value answer = h.request("workload_export");
    if (answer.contains("ok")) break;
    ASSERT_EQ(err_of(answer), not_yet);
    ASSERT_LT(Clock::now(), until) << "the workload did not end";
    std::this_thread::sleep_for(20ms);
  }
  // The snapshot is taken after the export, so its items are already final.
  snapshot = h.ok("workload_snapshot");
  for (const Value& i : snapshot["items"]) {
    EXPECT_TRUE(i["status"] == "completed" || i["status"] == "failed" || i["status"] == "cancelled") << i.dump();
  }
  const Value run = h.ok("export_workload_sdp", {{"id", id}, {"leg", 0}, {"actualRun", true}});
  ASSERT_TRUE(run.is_object());
  EXPECT_EQ(run["description"]["scope"], "last_run");

  std::string written;
  // Exactly one workload result file must exist, since there was exactly one successful export.
  for (const std::string& name : dir_entries(tmp.path())) {
    if (name.rfind("workload-result-", 0) == 0) {
      EXPECT_TRUE(written.empty()) << "one export, one file";
      written = name;
    }
  }
  ASSERT_FALSE(written.empty());
  // 16 is the length of "workload-result-", and 5 is the length of ".json".
  const std::string stamp = written.substr(16, written.size() - 16 - 5);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << written;
  EXPECT_EQ(written.substr(written.size() - 5), ".json");
  const std::string text = read_file(tmp.file(written));
  // The file is indented and ends without a trailing newline.
  EXPECT_EQ(text.rfind("{\n  \"", 0), 0u) << text.substr(0, 40);  // indented
  EXPECT_NE(text.back(), '\n');
  // The workload's wall time (and the rates over it) goes on; the items are final.
  const Value file = Value::parse(text, nullptr, false);
  ASSERT_TRUE(file.is_object());
  // Only these keys are compared, because the wall-time fields keep changing after the export.
  for (const char* key : {"items", "workload", "verification_enabled", "evidence"}) {
    EXPECT_EQ(file[key], snapshot[key]) << key;
  }
}

}  // namespace
}  // namespace tonvik::test
