#pragma once
// Loopback sinks, thread and socket inspection for the pooled-run tests.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>
#include "tests/core/net/udp_sink.h"

namespace tonvik::pool_test {

using Sink = test::UdpSink;

// The names of this process's threads.
inline std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  DIR* d = opendir("/proc/self/task");
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  closedir(d);
  return names;
}

inline std::size_t count_prefixed(const std::multiset<std::string>& names, const std::string& prefix) {
  std::size_t n = 0;
  for (const std::string& s : names) n += s.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Open socket descriptors of this process.
inline std::size_t socket_count() {
  std::size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[256] = {};
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<std::size_t>(len)).rfind("socket:", 0) == 0) ++n;
  }
  closedir(d);
  return n;
}

// Local ports of this process's UDP sockets bound to 127.0.0.1, as `ss` lists them.
inline std::multiset<std::uint16_t> ss_udp_local_ports() {
  std::multiset<std::uint16_t> ports;
  const std::string cmd = "ss -H -u -a -n -p 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return ports;
  const std::string pid = "pid=" + std::to_string(getpid()) + ",";
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    const std::string l(line);
    if (l.find(pid) == std::string::npos) continue;
    const std::size_t at = l.find("127.0.0.1:");
    if (at == std::string::npos) continue;
    ports.insert(static_cast<std::uint16_t>(std::stoul(l.substr(at + 10))));
  }
  pclose(p);
  return ports;
}

}  // namespace tonvik::pool_test
