#pragma once
// Pooled workloads of loopback profiles, loopback sinks, and thread and socket
// inspection of a process (this one unless another is named) for the pooled-run tests.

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

#include "core/profile/profile.h"
#include "core/workload/workload.h"
#include "tests/core/net/udp_sink.h"

namespace tonvik::pool_test {

using Sink = test::UdpSink;

// A media profile on loopback port `port` (leg A only) without fault windows.
inline Profile profile(const std::string& format, std::uint64_t channels, std::uint32_t ssrc, std::uint16_t port,
                       std::uint32_t duration_ms) {
  Profile p = Profile::default_profile();
  p.format = format;
  p.channels = channels;
  p.ssrc = ssrc;
  p.duration_ms = duration_ms;
  p.legs[0].port = port;
  for (Leg& leg : p.legs) leg.fault_start_ms = leg.fault_end_ms = 0;
  return p;
}

// A concurrent workload "pool" of media items "item-0", "item-1", ...
inline Workload pool_of(std::vector<Profile> profiles) {
  Workload w;
  w.name = "pool";
  w.mode = "concurrent";
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    w.items.push_back(WorkItem{"item-" + std::to_string(i), 0, tonvik::Test::media(std::move(profiles[i]))});
  }
  return w;
}

inline std::string proc_dir(pid_t pid) { return "/proc/" + std::to_string(pid); }

// The names of a process's threads.
inline std::multiset<std::string> thread_names(pid_t pid = getpid()) {
  std::multiset<std::string> names;
  const std::string task = proc_dir(pid) + "/task/";
  DIR* d = opendir(task.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(task + e->d_name + "/comm");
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

// Open socket descriptors of a process.
inline std::size_t socket_count(pid_t pid = getpid()) {
  std::size_t n = 0;
  const std::string fds = proc_dir(pid) + "/fd/";
  DIR* d = opendir(fds.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[256] = {};
    const std::string path = fds + e->d_name;
    const ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<std::size_t>(len)).rfind("socket:", 0) == 0) ++n;
  }
  closedir(d);
  return n;
}

// Local ports of a process's UDP sockets bound to 127.0.0.1, as `ss` lists them.
inline std::multiset<std::uint16_t> ss_udp_local_ports(pid_t pid = getpid()) {
  std::multiset<std::uint16_t> ports;
  const std::string cmd = "ss -H -u -a -n -p 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return ports;
  const std::string tag = "pid=" + std::to_string(pid) + ",";
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    const std::string l(line);
    if (l.find(tag) == std::string::npos) continue;
    const std::size_t at = l.find("127.0.0.1:");
    if (at == std::string::npos) continue;
    ports.insert(static_cast<std::uint16_t>(std::stoul(l.substr(at + 10))));
  }
  pclose(p);
  return ports;
}

}  // namespace tonvik::pool_test
