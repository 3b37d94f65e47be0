// The update check against a stand-in curl and against the real curl talking
// to a local HTTPS server, each in private namespaces of the test process.

#include "desktop/updates/check.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/base/product.h"
#include "desktop/updates/release_host.h"
#include "tests/desktop/updates/update_namespace.h"

namespace tonvik::updates {
namespace {

using test::UpdateNamespace;

// Builds a schema-1 manifest with one entry under this platform's key; the values are spliced in
// without JSON escaping, so they must not contain quotes or backslashes.
std::string manifest(std::string_view version, std::string_view url) {
  return R"({"schema_version":1,"generator":{")" + std::string(platform_key()) + R"(":{"version":")" +
         std::string(version) + R"(","download_url":")" + std::string(url) + R"("}}})";
}
// A download address made of the release download prefix followed by `tail`.
std::string url(std::string_view tail) { return download_prefix() + std::string(tail); }

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces";
    ASSERT_TRUE(ns_.ok());
    ASSERT_TRUE(ns_.install_stand_in());
  }
  UpdateNamespace ns_;
};

// Sets three certificate variables and one unrelated variable, then expects the client's
// environment to lack the certificate ones and keep the other.
TEST_F(StandIn, ExactArgumentsFilteredEnvironmentAndNullStreams) {
  setenv("CURL_CA_BUNDLE", "/tmp/x.pem", 1);
  setenv("SSL_CERT_FILE", "/tmp/x.pem", 1);
  setenv("SSL_CERT_DIR", "/tmp", 1);
  setenv("TONVIK_KEPT", "yes", 1);
  ns_.stand_in_reply(manifest("0.2.0", url("x")) + "\n200", 0);
  const Status s = check(true);
  // The variables are removed right after the check so that the rest of the test process does not
  // inherit them.
  unsetenv("CURL_CA_BUNDLE");
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  unsetenv("TONVIK_KEPT");
  EXPECT_EQ(s.state, "update_available");
  // The client is expected to be started with exactly this list, in this order; check(true) puts
  // "manual" at the end of the user agent.
  const std::vector<std::string> expected = {"-q", "--silent", "--fail", "--noproxy", "*", "--proto", "=https",
                                             "--proto-redir", "=https", "--tlsv1.2", "--max-redirs", "0",
                                             "--connect-timeout", "2", "--max-time", "5", "--max-filesize", "65536",
                                             "--request", "GET", "--write-out", "\n%{http_code}", "--user-agent",
                                             "TonvikGenerator/0.1.1-beta.20261126.update1 (linux; x86_64) manual",
                                             "https://" + std::string(release_host()) + "/versions.json"};
  EXPECT_EQ(ns_.recorded_args(), expected);
  const std::string env = test::slurp(ns_.file("env"));
  // The env file is NUL-separated, so a variable can appear either just after a NUL or at offset
  // 0; both places are checked.
  for (const char* gone : {"CURL_CA_BUNDLE=", "SSL_CERT_FILE=", "SSL_CERT_DIR="}) {
    EXPECT_EQ(env.find(std::string("\0", 1) + gone), std::string::npos) << gone;
    EXPECT_NE(env.rfind(gone, 0), 0u) << gone;
  }
  EXPECT_NE(env.find("TONVIK_KEPT=yes"), std::string::npos);
  EXPECT_EQ(test::slurp(ns_.file("stdin")), "/dev/null\n");
  EXPECT_EQ(test::slurp(ns_.file("stderr")), "/dev/null\n");

  // Empty output makes this check unavailable; it runs only so that a second argument list is
  // recorded for the startup user agent.
  ns_.stand_in_reply("", 0);
  (void)check(false);
  const auto args = ns_.recorded_args();
  // The args file accumulates across starts, 25 entries per start, so two starts give 50 and index
  // 48 (25 + 23) is the second start's user agent.
  ASSERT_EQ(args.size(), 50u);
  EXPECT_EQ(args[48], "TonvikGenerator/0.1.1-beta.20261126.update1 (linux; x86_64) startup");
}

TEST_F(StandIn, OutputLimitsAndExitStatus) {
  const std::string body = manifest("0.2.0", url("x"));
  std::string padded = body.substr(0, body.size() - 1) + R"(,"pad":")";
  // Removes the body's closing brace, opens a "pad" string and fills it so that the body plus the
  // four bytes "\n200" total exactly kMaxOutputBytes; the fill length is kMaxOutputBytes minus 4,
  // minus padded.size(), minus the 2 closing characters.
  const std::string at_limit = padded + std::string(kMaxOutputBytes - 4 - padded.size() - 2, 'p') + "\"}";
  ASSERT_EQ(at_limit.size() + 4, kMaxOutputBytes);
  struct Case {
    std::string name;
    std::string output;
    int exit_code;
    std::string state;
  };
  // The extra space in "one byte more" puts the output one byte past the limit; a nonzero exit
  // fails even when the body is good; a missing status line or a 301 also gives unavailable.
  const Case cases[] = {
      {"body at the limit", at_limit + "\n200", 0, "update_available"},
      {"one byte more", at_limit + " \n200", 0, "unavailable"},
      {"failed client", body + "\n200", 22, "unavailable"},
      {"no status line", body, 0, "unavailable"},
      {"status 301", body + "\n301", 0, "unavailable"},
      {"empty", "", 0, "unavailable"},
  };
  for (const Case& c : cases) {
    ns_.stand_in_reply(c.output, c.exit_code);
    EXPECT_EQ(check(true).state, c.state) << c.name;
  }
}

TEST_F(StandIn, EndlessOutputIsCutAndTheClientKilled) {
  test::spit(ns_.file("stand-in.sh"), "head -c 1000000 /dev/zero; sleep 60\n");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(check(true).state, "unavailable");
  // The reader stops at its limit and kills the client instead of waiting it out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

// Expects the client to have only descriptors 0, 1 and 2, no blocked signals, and no ignored
// signals beyond those reserved by the C library.
TEST_F(StandIn, ClientStartsWithStandardStreamsOnlyAndDefaultSignals) {
  // What the window's libraries leave behind: a descriptor without
  // close-on-exec, SIGPIPE and SIGQUIT ignored, and (on a pool thread of
  // theirs) a calling thread that blocks nearly every signal.
  const int stray = ::open("/dev/null", O_RDONLY);
  // A descriptor number of 3 or more lies past the standard streams, which is what the client must
  // not inherit.
  ASSERT_GE(stray, 3);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  struct sigaction old_quit {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(sigaction(SIGQUIT, &ignore, &old_quit), 0);
  ns_.stand_in_reply(manifest("0.2.0", url("x")) + "\n200", 0);
  Status s = Status::unavailable();
  // The signal mask belongs to each thread and a spawned child inherits the mask of the thread
  // that started it, so the check runs on a thread that blocks every signal.
  std::thread([&s] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    s = check(true);
  }).join();
  // The dispositions are restored before any assertion so that a failure cannot leave SIGPIPE and
  // SIGQUIT ignored for later tests.
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  ::close(stray);

  EXPECT_EQ(s.state, "update_available");
  EXPECT_EQ(ns_.client_descriptors(), (std::vector<int>{0, 1, 2}));
  const auto signals = ns_.client_signals();
  ASSERT_TRUE(signals) << test::slurp(ns_.file("signals"));
  // The C library's own signals between 31 and SIGRTMIN are left ignored by
  // posix_spawn itself; a program never sees them.
  std::uint64_t reserved = 0;
  // In /proc status masks, signal n is bit n - 1, so signal 32 is bit 31; the loop sets the bits
  // for 32 up to SIGRTMIN - 1.
  for (int sig = 32; sig < SIGRTMIN; ++sig) reserved |= std::uint64_t{1} << (sig - 1);
  EXPECT_EQ(signals->first, 0u) << "blocked " << std::hex << signals->first;
  EXPECT_EQ(signals->second & ~reserved, 0u) << "ignored " << std::hex << signals->second;
}

TEST_F(StandIn, KilledClientLeavesTheCheckUnavailable) {
  test::spit(ns_.file("stand-in.sh"), "exec sleep 60\n");
  auto pending = std::async(std::launch::async, [] { return check(true); });
  for (int i = 0; i < 200 && test::slurp(ns_.file("runs")).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(test::slurp(ns_.file("runs")), "run\n");
  // Killing the client must end the pending check promptly with unavailable rather than leave it
  // blocked.
  kill_running_clients();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(pending.get().state, "unavailable");
  // A second call with no client running must be harmless.
  kill_running_clients();  // nothing left to kill
}

// Runs the real curl against the local HTTPS server, whose test CA is trusted; the fixture skips
// without root, python3 or openssl.
class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces";
    if (std::system("command -v python3 openssl >/dev/null") != 0) GTEST_SKIP() << "python3 or openssl missing";
    ASSERT_TRUE(ns_.ok());
    ASSERT_TRUE(ns_.start_https()) << "the local HTTPS server did not start";
  }
  UpdateNamespace ns_;
};

TEST_F(Https, ManifestOutcomes) {
  const std::string prefix = download_prefix();
  const std::string key(platform_key());
  const std::string rel = R"({"version":"9.0.0","download_url":")" + url("x") + R"("})";
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string state;
    bool chunked = false;
  };
  // Build metadata does not make a version differ, and 0.1.1-beta.20261126 orders below the
  // current prerelease; a 543-character address passes and 544 does not; "1.1.1-" plus 123 letters
  // is a 129-byte version; the chunked cases send no length, so the size limit must hold while the
  // body is being read.
  const std::vector<Case> cases = {
      {"newer", 200, manifest("0.1.2-alpha", url("tonvik-0.1.2.tar.gz")), "update_available"},
      {"equal with build metadata", 200, manifest("0.1.1-beta.20261126.update1+build.5", url("x")), "current"},
      {"older", 200, manifest("0.1.1-beta.20261126", url("x")), "current"},
      {"404", 404, manifest("9.0.0", url("x")), "unavailable"},
      {"301", 301, manifest("9.0.0", url("x")), "unavailable"},
      {"500", 500, "", "unavailable"},
      {"schema 2", 200, R"({"schema_version":2,"generator":{")" + key + R"(":)" + rel + "}}", "unavailable"},
      {"four entries", 200,
       R"({"schema_version":1,"generator":{"a":)" + rel + R"(,"b":)" + rel + R"(,"c":)" + rel + R"(,")" + key +
           R"(":)" + rel + "}}",
       "unavailable"},
      {"no entry for this platform", 200, R"({"schema_version":1,"generator":{"macos-arm64":)" + rel + "}}",
       "unavailable"},
      {"other host", 200, manifest("9.0.0", "https://example.invalid/downloads/x"), "unavailable"},
      {"plain scheme", 200, manifest("9.0.0", "http" + prefix.substr(5) + "x"), "unavailable"},
      {"space", 200, manifest("9.0.0", url("a b")), "unavailable"},
      {"percent", 200, manifest("9.0.0", url("a%20b")), "unavailable"},
      {"dot-dot", 200, manifest("9.0.0", url("a/../b")), "unavailable"},
      {"543 characters", 200, manifest("9.0.0", url(std::string(543 - prefix.size(), 'a'))), "update_available"},
      {"544 characters", 200, manifest("9.0.0", url(std::string(544 - prefix.size(), 'a'))), "unavailable"},
      {"version 01.1.1", 200, manifest("01.1.1", url("x")), "unavailable"},
      {"version 1.1", 200, manifest("1.1", url("x")), "unavailable"},
      {"version 1.1.1-", 200, manifest("1.1.1-", url("x")), "unavailable"},
      {"version 1.1.1-01", 200, manifest("1.1.1-01", url("x")), "unavailable"},
      {"version 1.1.1+", 200, manifest("1.1.1+", url("x")), "unavailable"},
      {"version of 129 bytes", 200, manifest("1.1.1-" + std::string(123, 'a'), url("x")), "unavailable"},
      {"not JSON", 200, "<html>", "unavailable"},
      {"body over the limit", 200, manifest("9.0.0", url("x")) + std::string(65536, ' '), "unavailable"},
      {"body over the limit, no length", 200, manifest("9.0.0", url("x")) + std::string(70000, ' '), "unavailable",
       true},
      {"newer, no length", 200, manifest("9.0.0", url("x")), "update_available", true},
  };
  for (const Case& c : cases) {
    // The 301 answer carries a Location to url("moved"), which must not be followed.
    ns_.respond(c.status, c.body, c.chunked, c.status == 301 ? url("moved") : "");
    const Status s = check(true);
    EXPECT_EQ(s.state, c.state) << c.name;
    // The current version is reported in every outcome, including unavailable ones.
    EXPECT_EQ(s.current_version, product::kVersion) << c.name;
  }
  // Every request was one GET of the manifest with the manual user agent.
  const auto requests = ns_.requests();
  // Exactly one logged request per case shows that no redirect was followed and no request was
  // retried.
  ASSERT_EQ(requests.size(), cases.size());
  for (const auto& r : requests) {
    EXPECT_NE(r.find(R"("path": "/versions.json")"), std::string::npos) << r;
    EXPECT_NE(r.find("(linux; x86_64) manual"), std::string::npos) << r;
  }
}

// check(false) sends the startup user agent, and the full Status carries the manifest's version
// and address.
TEST_F(Https, NewerReleaseCarriesVersionAndAddress) {
  ns_.respond(200, manifest("0.2.0", url("tonvik/0.2.0/tonvik.tar.gz")));
  const Status s = check(false);
  EXPECT_EQ(s, (Status{"update_available", std::string(product::kVersion), "0.2.0", url("tonvik/0.2.0/tonvik.tar.gz")}));
  ASSERT_EQ(ns_.requests().size(), 1u);
  EXPECT_NE(ns_.requests()[0].find("(linux; x86_64) startup"), std::string::npos);
}

// start_https(false) leaves the system CA bundle in place, so the test CA is reachable only
// through certificate environment variables.
class UntrustedHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces";
    if (std::system("command -v python3 openssl >/dev/null") != 0) GTEST_SKIP() << "python3 or openssl missing";
    ASSERT_TRUE(ns_.ok());
    ASSERT_TRUE(ns_.start_https(false));
  }
  UpdateNamespace ns_;
};

// Points CURL_CA_BUNDLE and SSL_CERT_FILE at the test CA and SSL_CERT_DIR at the scratch
// directory.
TEST_F(UntrustedHttps, CertificateVariablesOfTheEnvironmentAreIgnored) {
  ns_.respond(200, manifest("9.0.0", url("x")));
  for (const char* var : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) setenv(var, ns_.file("ca.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", ns_.file("").c_str(), 1);
  const Status s = check(true);
  // The same variables would have made curl trust the server.
  const int direct = std::system(("/usr/bin/curl -q --silent --fail -o /dev/null " + manifest_url()).c_str());
  for (const char* var : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}) unsetenv(var);
  EXPECT_EQ(direct, 0);
  // The check still fails, so the certificate variables did not reach its client.
  EXPECT_EQ(s.state, "unavailable");
}

}  // namespace
}  // namespace tonvik::updates
