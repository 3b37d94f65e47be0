#pragma once
// The update check's surroundings for tests, in private mount and network
// namespaces of the test process: a stand-in for /usr/bin/curl that records
// how it was started, or the real curl against a local HTTPS server on
// 127.0.0.1:443 that answers for the release host, trusted through a test CA
// bind-mounted over the system's bundle. Nothing leaves the namespace.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/updates/release_host.h"

namespace tonvik::test {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// Private namespaces for the rest of the test process, and a scratch directory.
class UpdateNamespace {
 public:
  UpdateNamespace() {
    char tmpl[] = "/tmp/tonvik-updates-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    if (std::system("ip link set lo up") != 0) return;
    ok_ = true;
  }
  ~UpdateNamespace() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  UpdateNamespace(const UpdateNamespace&) = delete;
  UpdateNamespace& operator=(const UpdateNamespace&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::string file(const std::string& name) const { return dir_ + "/" + name; }

  /// Puts `source` over `target` for this namespace only.
  bool bind(const std::string& source, const std::string& target) {
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts_.push_back(target);
    return true;
  }

  /// A /usr/bin/curl that records its arguments (NUL-separated), environment,
  /// standard input and error, the descriptors and signal state a program it
  /// starts inherits, then prints `output` and exits with `exit_code`. It is a
  /// bash script: dash clears its inherited signal mask at start.
  bool install_stand_in() {
    const std::string script = file("curl");
    spit(script,
         "#!/bin/bash\n"
         "d='" + dir_ + "'\n"
         "printf '%s\\0' \"$@\" >> \"$d/args\"\n"
         "env -0 > \"$d/env\"\n"
         "readlink /proc/$$/fd/0 > \"$d/stdin\"\n"
         "readlink /proc/$$/fd/2 > \"$d/stderr\"\n"
         "ls -l /proc/self/fd/ > \"$d/fds\"\n"
         "grep -E '^Sig(Blk|Ign):' /proc/self/status > \"$d/signals\"\n"
         "echo run >> \"$d/runs\"\n"
         "if [ -f \"$d/stand-in.sh\" ]; then . \"$d/stand-in.sh\"; fi\n"
         "cat \"$d/output\"\n"
         "exit $(cat \"$d/exit\")\n");
    chmod(script.c_str(), 0755);
    stand_in_reply("", 0);
    return bind(script, "/usr/bin/curl");
  }

  void stand_in_reply(const std::string& output, int exit_code) {
    spit(file("output"), output);
    spit(file("exit"), std::to_string(exit_code));
  }

  /// A test CA, a server certificate for the release host, the host mapped to
  /// 127.0.0.1, and a Python HTTPS server answering from files. With
  /// `trust_ca` false the system's bundle stays in place.
  bool start_https(bool trust_ca = true) {
    const std::string host(updates::release_host());
    const std::string d = dir_;
    const std::string ca =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Tonvik Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout " + d + "/ca.key -out " + d + "/ca.pem";
    const std::string server =
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + host + "'"
        " -keyout " + d + "/server.key -out " + d + "/server.csr && printf 'subjectAltName=DNS:" + host +
        "\\nextendedKeyUsage=serverAuth\\n' > " + d + "/ext && openssl x509 -req -in " + d + "/server.csr -CA " + d +
        "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext -out " + d + "/server.pem";
    if (std::system((ca + " >/dev/null 2>&1 && " + server + " >/dev/null 2>&1").c_str()) != 0) return false;
    spit(file("hosts"), "127.0.0.1 localhost\n127.0.0.1 " + host + "\n");
    if (!bind(file("hosts"), "/etc/hosts")) return false;
    if (trust_ca && !bind(file("ca.pem"), "/etc/ssl/certs/ca-certificates.crt")) return false;
    spit(file("server.py"), kServer);
    respond(404, "");
    server_ = fork();
    if (server_ == 0) {
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execlp("python3", "python3", file("server.py").c_str(), dir_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(file("ready"))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  /// The server's next answers: a status, a body, and optionally no length
  /// (chunked) or a Location header.
  void respond(int status, const std::string& body, bool chunked = false, const std::string& location = "") {
    spit(file("body"), body);
    spit(file("response.json"), "{\"status\":" + std::to_string(status) + ",\"chunked\":" +
                                    (chunked ? "true" : "false") + ",\"location\":\"" + location + "\"}");
  }

  /// Requests the server saw: one JSON line each {path, ua}.
  [[nodiscard]] std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(file("requests.log")));
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
  }

  /// The descriptors that a program started by the stand-in found open, in
  /// ascending order, without the one `ls` read the list through.
  [[nodiscard]] std::vector<int> client_descriptors() const {
    std::vector<int> fds;
    std::istringstream in(slurp(file("fds")));
    std::string l;
    const std::regex entry(R"( (\d+) -> (.*)$)");
    const std::regex listing(R"(^/proc/\d+/fd$)");
    while (std::getline(in, l)) {
      std::smatch m;
      if (std::regex_search(l, m, entry) && !std::regex_match(m[2].str(), listing)) fds.push_back(std::stoi(m[1]));
    }
    std::sort(fds.begin(), fds.end());
    return fds;
  }

  /// The blocked and the ignored signals that a program started by the
  /// stand-in found (SigBlk and SigIgn of /proc/self/status), or nothing.
  [[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> client_signals() const {
    std::istringstream in(slurp(file("signals")));
    std::string l;
    std::optional<std::uint64_t> blocked;
    std::optional<std::uint64_t> ignored;
    while (std::getline(in, l)) {
      if (l.rfind("SigBlk:", 0) == 0) blocked = std::stoull(l.substr(7), nullptr, 16);
      if (l.rfind("SigIgn:", 0) == 0) ignored = std::stoull(l.substr(7), nullptr, 16);
    }
    if (!blocked || !ignored) return std::nullopt;
    return std::make_pair(*blocked, *ignored);
  }

  /// The stand-in's recorded arguments of every start, in order.
  [[nodiscard]] std::vector<std::string> recorded_args() const {
    std::vector<std::string> out;
    const std::string raw = slurp(file("args"));
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\0') {
        out.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }

 private:
  static constexpr const char* kServer = R"PY(
import http.server, json, os, ssl, sys
root = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_GET(self):
        with open(os.path.join(root, 'requests.log'), 'a') as log:
            log.write(json.dumps({'path': self.path, 'ua': self.headers.get('User-Agent')}) + '\n')
        with open(os.path.join(root, 'response.json')) as f:
            spec = json.load(f)
        with open(os.path.join(root, 'body'), 'rb') as f:
            body = f.read()
        self.send_response(spec['status'])
        if spec['location']:
            self.send_header('Location', spec['location'])
        if spec['chunked']:
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            for i in range(0, len(body), 4096):
                part = body[i:i + 4096]
                self.wfile.write(b'%x\r\n' % len(part) + part + b'\r\n')
            self.wfile.write(b'0\r\n\r\n')
        else:
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
    def log_message(self, *args):
        pass
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(root, 'server.pem'), os.path.join(root, 'server.key'))
server = http.server.ThreadingHTTPServer(('127.0.0.1', 443), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
open(os.path.join(root, 'ready'), 'w').close()
server.serve_forever()
)PY";

  std::string dir_;
  bool ok_ = false;
  pid_t server_ = -1;
  std::vector<std::string> mounts_;
};

}  // namespace tonvik::test
