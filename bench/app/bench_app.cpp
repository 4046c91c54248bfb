// Start-up time and resident memory of the real program: a private X server
// with a window manager, a private PulseAudio, the local API server, and
// the web app served on http://localhost:5173, the one origin the compiled
// permission tables grant the page API to. The end-to-end tests bind the
// same port: run this under `flock /tmp/plinthora-5173.lock`.
//
// PLINTHORA_BENCH_APP_STARTS    starts per start-up series (default 5)
// PLINTHORA_BENCH_APP_SECONDS   length of the recording (default 600)
// PLINTHORA_BENCH_APP_VARIANTS  0 leaves out the environment experiments
//
// Times run from just before posix_spawn to the arrival of the page's POST
// (seen by polling every millisecond); the page also gives its own clock
// (performance.timeOrigin + now()), which leaves the fetch out. Memory is
// read from /proc: the application process alone, and its web processes
// (every descendant) apart.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/api_peer.hpp"
#include "pulse/pulse_server.hpp"
#include "shell/page_server.hpp"
#include "support/x_server.hpp"

extern char** environ;

namespace {

using namespace plinthora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;
using nlohmann::json;

// Every PageServer here binds this port, and the PLINTHORA_WEB_URL strings spell out 5173, so the
// constant and those strings must change together.
constexpr std::uint16_t kDevPort = 5173;
// The recording page sends this id to capture_start, and accepted_chunks asks the API server about
// the same id; the two must match for the chunk column to count anything.
constexpr const char* kMeeting = "m-bench";

// Posts the moment the first capture_status call is answered and the moment
// of the load event, each with the page's own clock.
constexpr const char* kStartPage = R"(<!doctype html><html><body>start-up<script>
const api = window.__PLINTHORA__;
const report = (path, extra) => fetch(path, {method: 'POST',
  body: JSON.stringify(Object.assign({at: performance.now(), origin: performance.timeOrigin}, extra))});
api.invoke('capture_status', {}).then(
  (s) => report('/status', {ok: true, recording: s.recording}),
  (e) => report('/status', {ok: false, error: String(e && e.message ? e.message : e)}));
window.addEventListener('load', () => report('/load', {}));
</script></body></html>)";

// Posts its load, then starts a recording a while later (the idle reading
// is taken in between) and keeps recording until the program ends.
std::string recording_page(const std::string& api) {
  // The API base URL and kMeeting are spliced into the script as single-quoted JavaScript strings,
  // so neither may contain a quote or a backslash. The 8000 ms delay must outlast main's 5 s idle
  // wait plus the idle reading, and main then waits only 30 s more for /started.
  return R"(<!doctype html><html><body>recording<script>
const api = window.__PLINTHORA__;
window.addEventListener('load', () => {
  fetch('/load', {method: 'POST', body: '{}'});
  setTimeout(async () => {
    try {
      await api.invoke('capture_set_token', {token: 'tok-bench'});
      const s = await api.invoke('capture_start', {meetingId: ')" +
         std::string(kMeeting) + R"(', apiUrl: ')" + api + R"('});
      await fetch('/started', {method: 'POST', body: JSON.stringify(s)});
    } catch (e) {
      await fetch('/failed', {method: 'POST', body: String(e && e.message ? e.message : e)});
    }
  }, 8000);
});
</script></body></html>)";
}

// An unset or empty variable gives the fallback; any other text goes through atoi, so non-numeric
// text reads as 0 (VARIANTS=no turns the experiments off, STARTS=abc becomes 1 after main's max).
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::atoi(v) : fallback;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Steady-clock interval in fractional milliseconds, positive when b is later than a.
double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A file that cannot be opened, such as that of a process that has already exited, yields an empty
// string, which every /proc parser below treats as absent.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---------------------------------------------------------------- /proc

// "Key:   N kB" lines of /proc/<pid>/status or smaps_rollup, in kB.
std::map<std::string, long> kb_fields(const std::filesystem::path& file) {
  std::map<std::string, long> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // atol skips the spaces after the colon and stops at " kB", so "VmRSS:   1234 kB" stores 1234;
    // lines with non-numeric values such as "Name:" store 0, and a missing file gives an empty
    // map.
    out[line.substr(0, colon)] = std::atol(line.c_str() + colon + 1);
  }
  return out;
}

// One region from /proc/<pid>/smaps: its address range, permission string and path (empty for
// anonymous memory), with the sizes read_smaps keeps for it.
struct Mapping {
  std::uint64_t start = 0, end = 0;
  std::string perms, path;
  long rss = 0, pss = 0, priv = 0, anon = 0;  // kB
};

std::vector<Mapping> read_smaps(pid_t pid) {
  std::vector<Mapping> maps;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    const auto space = line.find(' ');
    // Field lines look like "Rss:   4 kB", with the colon before the first space; a header's only
    // colon sits inside the device field ("08:01"), after a space, so this test tells the two
    // apart.
    if (colon == std::string::npos || space < colon) {
      // A mapping's header: range perms offset dev inode [path].
      Mapping m;
      std::istringstream h(line);
      std::string range, offset, dev, inode;
      h >> range >> m.perms >> offset >> dev >> inode;
      // The path may itself contain spaces (for example "/memfd:x (deleted)"), so it is the whole
      // rest of the line after the inode; anonymous regions leave it empty.
      std::getline(h >> std::ws, m.path);
      const auto dash = range.find('-');
      // The range is two hex addresses joined by '-', with the end exclusive.
      m.start = std::stoull(range.substr(0, dash), nullptr, 16);
      m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
      maps.push_back(std::move(m));
      continue;
    }
    // Field lines seen before the first header have no mapping to go into and are skipped.
    if (maps.empty()) continue;
    const std::string key = line.substr(0, colon);
    const long kb = std::atol(line.c_str() + colon + 1);
    Mapping& m = maps.back();
    if (key == "Rss") m.rss = kb;
    if (key == "Pss") m.pss = kb;
    // Both private fields add into one sum, so priv is what this process alone keeps resident in
    // the region.
    if (key == "Private_Clean" || key == "Private_Dirty") m.priv += kb;
    if (key == "Anonymous") m.anon = kb;
  }
  return maps;
}

struct Thread {
  std::string name;
  std::uint64_t sp = 0;  // 0 when it was running
};

// Every thread's name and stack pointer (the one it was blocked with).
std::vector<Thread> read_threads(pid_t pid) {
  std::vector<Thread> threads;
  std::error_code ec;
  // If the process has vanished, the error goes into ec and the loop yields no threads instead of
  // throwing.
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    Thread th;
    std::ifstream comm(t.path() / "comm");
    std::getline(comm, th.name);
    std::istringstream syscall(slurp(t.path() / "syscall"));
    std::vector<std::string> fields{std::istream_iterator<std::string>(syscall), {}};
    // The syscall file reads "running" (one field) for a running thread, or ends with the stack
    // pointer and program counter when blocked; the second-to-last of at least three fields is the
    // stack pointer both in a call and in the "-1 sp pc" form, and an unreadable file leaves sp at
    // 0.
    if (fields.size() >= 3) th.sp = std::stoull(fields[fields.size() - 2], nullptr, 16);
    threads.push_back(std::move(th));
  }
  return threads;
}

// Every process below `pid`: the web processes and whatever they start.
std::vector<pid_t> descendants(pid_t pid) {
  // One scan of /proc builds a parent-to-children map, which is then walked depth-first from pid;
  // pid itself is not in the result, and a process that exits mid-scan reads an empty stat and is
  // skipped.
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& p : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = p.path().filename();
    // Only the numeric entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(p.path() / "stat");
    // The command name in parentheses may contain spaces or ')', so the fields are taken after the
    // last ')'; close + 2 skips ") " to land on the state letter.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(std::stoi(name));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

// When a process started, in clock ticks since boot.
long long start_ticks(pid_t pid) {
  // Returns -1 once the process is gone, which Program::stop uses to tell an exited process from a
  // live one.
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  // The fields after the name start at 3; the start time is field 22.
  for (int i = 3; i < 22 && rest >> field;) ++i;
  long long ticks = -1;
  // The loop has consumed fields 3 to 21, so the next token is field 22.
  rest >> ticks;
  return ticks;
}

std::string process_name(pid_t pid) {
  std::string name = slurp("/proc/" + std::to_string(pid) + "/comm");
  // comm ends with a newline, dropped here; the kernel truncates the name to 15 characters.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// One reading, in kB except threads and web_count: the application's own status and smaps_rollup
// values, and web_rss and web_pss summed over all its descendants.
struct Figures {
  long rss = 0, anon = 0, file = 0, shmem = 0, pss = 0, uss = 0, threads = 0;
  long web_rss = 0, web_pss = 0;
  int web_count = 0;
};

Figures figures(pid_t pid) {
  Figures f;
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto status = kb_fields(proc + "/status");
  const auto rollup = kb_fields(proc + "/smaps_rollup");
  // A field that is missing, because the process has exited or the kernel has no smaps_rollup,
  // counts as 0 instead of failing.
  f.rss = status.count("VmRSS") ? status.at("VmRSS") : 0;
  f.anon = status.count("RssAnon") ? status.at("RssAnon") : 0;
  f.file = status.count("RssFile") ? status.at("RssFile") : 0;
  f.shmem = status.count("RssShmem") ? status.at("RssShmem") : 0;
  f.threads = status.count("Threads") ? status.at("Threads") : 0;
  f.pss = rollup.count("Pss") ? rollup.at("Pss") : 0;
  // USS is private clean plus private dirty pages, the memory no other process maps.
  for (const char* key : {"Private_Clean", "Private_Dirty"}) f.uss += rollup.count(key) ? rollup.at(key) : 0;
  // The web totals add each descendant's VmRSS and Pss; VmRSS counts their shared pages in full in
  // every process, Pss divides them.
  for (pid_t c : descendants(pid)) {
    const auto s = kb_fields("/proc/" + std::to_string(c) + "/status");
    const auto r = kb_fields("/proc/" + std::to_string(c) + "/smaps_rollup");
    f.web_rss += s.count("VmRSS") ? s.at("VmRSS") : 0;
    f.web_pss += r.count("Pss") ? r.at("Pss") : 0;
    ++f.web_count;
  }
  return f;
}

// kB to MiB: 1536 kB gives 1.5.
double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// A shared library and every library it needs, as canonical paths.
std::set<std::string> closure(const std::string& lib) {
  std::error_code ec;
  // canonical resolves symlinks, so these paths compare equal to the real-file paths in smaps;
  // with ec, a path that cannot be resolved becomes an empty string instead of throwing.
  std::set<std::string> out{std::filesystem::canonical(lib, ec).string()};
  std::string text;
  // If ldd fails, the set holds only the library itself.
  if (testing::run_program({"ldd", lib}, &text) != 0) return out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Only resolved lines ("libz.so.1 => /usr/lib/... (0x...)") are used; the vdso line and the
    // loader's line, which have no "=> /", are skipped.
    const auto arrow = line.find("=> /");
    if (arrow == std::string::npos) continue;
    // arrow + 3 skips "=> " to the leading '/', and the length runs up to the " (" that starts the
    // load address.
    const auto path = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
    out.insert(std::filesystem::canonical(path, ec).string());
  }
  return out;
}

// The libraries that only our own modules bring in (audio, text
// recognition, HTTP and their dependencies), none of which GTK or WebKit
// need themselves.
std::set<std::string> ours_only(const std::vector<Mapping>& maps) {
  std::set<std::string> ours, theirs;
  std::set<std::string> done;
  for (const auto& m : maps) {
    const std::string name = std::filesystem::path(m.path).filename().string();
    // Each distinct path is examined once, since a library has several mappings; anonymous regions
    // are skipped.
    if (m.path.empty() || !done.insert(m.path).second) continue;
    for (const char* lib : {"libcurl.so", "libpulse.so", "libtesseract.so", "libXcomposite.so"})
      if (name.rfind(lib, 0) == 0) ours.merge(closure(m.path));
    for (const char* lib : {"libwebkit2gtk-", "libgtk-3.so"})
      if (name.rfind(lib, 0) == 0) theirs.merge(closure(m.path));
  }
  // Whatever GTK or WebKit load anyway is removed, so a dependency shared with them is not charged
  // to our modules.
  for (const auto& lib : theirs) ours.erase(lib);
  return ours;
}

// Where a mapping's pages belong, coarsely.
std::string kind_of(const Mapping& m, const std::string& program, const std::set<std::uint64_t>& stack_starts,
                    const std::set<std::string>& ours) {
  // The first matching test wins, so the order sets the attribution: WebKit and ICU are claimed
  // before the set of our libraries, and that set before the GPU, font and generic library
  // patterns.
  const std::string& p = m.path;
  if (p == "[heap]") return "anon: [heap] (main malloc arena)";
  // Besides the main [stack], any anonymous region that holds a blocked thread's stack pointer
  // counts as a thread stack.
  if (p == "[stack]" || stack_starts.count(m.start)) return "anon: thread stacks";
  if (p.empty()) {
    // A secondary malloc arena is one 64 MiB-aligned reservation.
    constexpr std::uint64_t kArena = 64ull << 20;
    // For example, a rw-p region starting at 0x7f3c00000000 (a multiple of 64 MiB) and 132 KiB
    // long passes; a region off a 64 MiB boundary, or not writable, falls through to other
    // anonymous memory.
    if (m.start % kArena == 0 && m.end - m.start <= kArena && m.perms.rfind("rw", 0) == 0)
      return "anon: malloc arenas of other threads";
    return "anon: other anonymous (mmap'd blocks, JIT, GL)";
  }
  // The other bracketed regions, such as [vdso] or [vvar].
  if (p.rfind("[", 0) == 0) return "kernel: " + p;
  // Tested before any library pattern, so a deleted or memfd-backed file counts as shared memory
  // whatever its name.
  if (contains(p, "memfd:") || p.rfind("/dev/shm", 0) == 0 || contains(p, "SYSV") || contains(p, "(deleted)"))
    return "shared memory (memfd, /dev/shm, SysV)";
  // An exact comparison, which is why main passes the canonical path of the program.
  if (p == program) return "file: plinthora-desktop itself";
  if (contains(p, "libwebkit2gtk") || contains(p, "libjavascriptcoregtk"))
    return "file: WebKit + JavaScriptCore";
  if (contains(p, "libicu")) return "file: ICU libraries and data";
  if (ours.count(p)) return "file: libraries only our modules need";
  if (contains(p, "/dri/") || contains(p, "libGL") || contains(p, "libEGL") || contains(p, "libgbm") ||
      contains(p, "libLLVM") || contains(p, "libglapi") || contains(p, "libdrm") || contains(p, "/dev/dri") ||
      contains(p, "libvulkan") || contains(p, "libepoxy"))
    return "file: GPU / Mesa / GL";
  if (contains(p, ".ttf") || contains(p, ".otf") || contains(p, ".ttc") || contains(p, ".pcf") ||
      contains(p, "fontconfig"))
    return "file: fonts and font caches";
  if (contains(p, "locale-archive")) return "file: locale-archive";
  if (contains(p, ".so")) return "file: other libraries (GTK, GLib, ...)";
  return "file: other files";
}

// Anonymous regions are grouped by their kind and file regions by file name, so all mappings of
// one library add into one row.
std::string group_of(const Mapping& m, const std::string& kind) {
  if (kind.rfind("anon:", 0) == 0) return kind;
  return std::filesystem::path(m.path).filename().string();
}

// Running totals in kB over a set of mappings, with how many mappings were added.
struct Sum {
  long rss = 0, pss = 0, priv = 0;
  int count = 0;
  void add(const Mapping& m) {
    rss += m.rss;
    pss += m.pss;
    priv += m.priv;
    ++count;
  }
};

// Rows are sorted by Rss, largest first; limit caps how many rows are looked at, and rows with
// zero Rss are skipped but still use up the limit.
void print_sums(const std::map<std::string, Sum>& sums, std::size_t limit) {
  std::vector<std::pair<std::string, Sum>> rows(sums.begin(), sums.end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second.rss > b.second.rss; });
  std::printf("    %-48s %9s %9s %9s %5s\n", "", "Rss MiB", "Pss MiB", "Priv MiB", "maps");
  for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
    const auto& [name, s] = rows[i];
    if (s.rss == 0) continue;
    std::printf("    %-48.48s %9.1f %9.1f %9.1f %5d\n", name.c_str(), mib(s.rss), mib(s.pss), mib(s.priv),
                s.count);
  }
}

// threads comes from read_threads; kinds is keyed by kind_of, groups by group_of, and own holds
// only the mappings of the libraries only our modules need.
struct Breakdown {
  std::vector<Thread> threads;
  std::map<std::string, Sum> kinds, groups, own;
};

// The application's resident pages by kind, by library or region, and
// those of the libraries only our modules need.
Breakdown breakdown(pid_t pid, const std::string& program) {
  Breakdown b;
  // Threads are read before smaps so that their stack pointers can mark which anonymous regions
  // are thread stacks.
  b.threads = read_threads(pid);
  const auto maps = read_smaps(pid);
  std::set<std::uint64_t> stack_starts;
  for (const auto& t : b.threads)
    for (const auto& m : maps)
      if (t.sp >= m.start && t.sp < m.end && m.path.empty()) stack_starts.insert(m.start);
  const auto ours = ours_only(maps);
  for (const auto& m : maps) {
    const std::string kind = kind_of(m, program, stack_starts, ours);
    // For these file mappings the group is the library's file name, so own has one row per
    // library.
    if (ours.count(m.path)) b.own[group_of(m, kind)].add(m);
    b.kinds[kind].add(m);
    b.groups[group_of(m, kind)].add(m);
  }
  return b;
}

// The full picture of one moment: totals, where the application's resident
// pages are, its threads, and the web processes apart.
void print_memory(const char* label, pid_t pid, const std::string& program) {
  // figures and breakdown each read /proc on their own, so the totals and the tables come from
  // moments a little apart and need not add up exactly.
  const Figures f = figures(pid);
  std::printf("\n== memory %s\n", label);
  std::printf(
      "  application pid %d: VmRSS %.1f MiB (RssAnon %.1f, RssFile %.1f, RssShmem %.1f), Pss %.1f MiB, "
      "private (USS) %.1f MiB, %ld threads\n",
      pid, mib(f.rss), mib(f.anon), mib(f.file), mib(f.shmem), mib(f.pss), mib(f.uss), f.threads);
  std::printf("  smaps_rollup:");
  const auto rollup = kb_fields("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (const char* key :
       {"Pss_Anon", "Pss_File", "Pss_Shmem", "Shared_Clean", "Private_Clean", "Private_Dirty"})
    if (rollup.count(key)) std::printf(" %s %.1f", key, mib(rollup.at(key)));
  std::printf(" (MiB)\n");

  const Breakdown b = breakdown(pid, program);
  std::printf(
      "  by kind (Priv = private clean + dirty; file pages shared with the web processes count in Rss "
      "but are split in Pss):\n");
  // Every kind is printed, since the limit equals the number of kinds.
  print_sums(b.kinds, b.kinds.size());
  std::printf("  largest groups:\n");
  print_sums(b.groups, 25);
  std::printf(
      "  libraries only our modules need (curl, PulseAudio, Tesseract, Xcomposite and what they load):\n");
  print_sums(b.own, 12);

  std::map<std::string, int> names;
  int running = 0;
  for (const auto& t : b.threads) {
    ++names[t.name];
    // sp == 0 counts threads that were running or whose syscall file could not be read.
    running += t.sp == 0 ? 1 : 0;
  }
  std::printf("  threads by name (%zu, %d not blocked in a call):", b.threads.size(), running);
  for (const auto& [name, n] : names) std::printf(" %s x%d;", name.c_str(), n);
  std::printf("\n");

  std::printf("  web processes (apart from the figures above):\n");
  // descendants is read again here, so the list can differ from the one behind f.web_count if a
  // web process started or ended in between.
  for (pid_t c : descendants(pid)) {
    const auto s = kb_fields("/proc/" + std::to_string(c) + "/status");
    const auto r = kb_fields("/proc/" + std::to_string(c) + "/smaps_rollup");
    std::printf("    %-24s pid %-7d VmRSS %7.1f MiB  RssAnon %7.1f  Pss %7.1f\n", process_name(c).c_str(), c,
                mib(s.count("VmRSS") ? s.at("VmRSS") : 0), mib(s.count("RssAnon") ? s.at("RssAnon") : 0),
                mib(r.count("Pss") ? r.at("Pss") : 0));
  }
  std::printf("    total of %d: VmRSS %.1f MiB, Pss %.1f MiB\n", f.web_count, mib(f.web_rss), mib(f.web_pss));
  std::fflush(stdout);
}

// ---------------------------------------------------------------- program

// The application as a child process, its output in a log file, started
// with this process's environment plus `extra` (through env(1), whose exec
// costs about a millisecond of the start-up figures).
class Program {
 public:
  // argv is "env K=V ... program"; the old log is removed first, and both clocks are read right
  // before the child is made, so every start-up figure counts from there.
  Program(const std::filesystem::path& log, const Env& extra) {
    std::vector<std::string> argv{"env"};
    for (const auto& [k, v] : extra) argv.push_back(k + "=" + v);
    argv.push_back(PLINTHORA_APP);
    std::error_code ec;
    std::filesystem::remove(log, ec);
    started_ = Clock::now();
    started_wall_ = wall_ms();
    child_ = testing::Child(std::move(argv), log);
  }
  // Copying is deleted because each Program stops its process when destroyed.
  ~Program() { stop(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return child_.pid(); }
  Clock::time_point started() const { return started_; }
  double started_wall() const { return started_wall_; }
  // Running, and not a zombie waiting to be reaped.
  bool alive() const {
    // An unreadable stat, once the process is gone and reaped, has no ')' and reads as not alive;
    // the state letter sits two characters past the last ')'.
    const std::string stat = slurp("/proc/" + std::to_string(pid()) + "/stat");
    const auto close = stat.rfind(')');
    return pid() > 0 && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }

  // Ends it as a user would (SIGTERM), then anything of it that lingers.
  void stop() {
    if (pid() <= 0) return;
    // A process is known by its id and start time, so that a reused id
    // is never taken for one of ours.
    std::vector<std::pair<pid_t, long long>> below;
    // The descendants are listed before the application is stopped: once it exits, its children
    // are reparented and a walk from its pid would no longer find them.
    for (pid_t c : descendants(pid()))
      if (const long long ticks = start_ticks(c); ticks >= 0) below.emplace_back(c, ticks);
    child_.stop();
    const auto lingering = [&](const std::pair<pid_t, long long>& p) {
      // True only while the same pid still has the same start time: an exited process reads -1 and
      // a reused pid has a different start time, so neither counts.
      return start_ticks(p.first) == p.second;
    };
    // The web processes get up to 5 s to go after the application is stopped; if the wait does not
    // succeed, only those still matching are killed.
    if (!testing::wait_until([&] { return std::none_of(below.begin(), below.end(), lingering); }, 5s))
      for (const auto& p : below)
        if (lingering(p)) ::kill(p.first, SIGKILL);
  }

 private:
  testing::Child child_;
  Clock::time_point started_;
  double started_wall_ = 0;
};

// When each POST path first arrived (polled every millisecond), and its body.
struct Arrival {
  Clock::time_point at;
  std::string body;
};

// Polls every millisecond until path has arrived or the limit passes. seen is shared between
// calls, so a path that arrives during a wait for another (/load during the wait for /status)
// keeps its first-arrival time, taken at the poll that saw it. On timeout it returns nullopt, with
// seen still updated.
std::optional<Arrival> wait_post(testing::PageServer& server, const std::string& path,
                                 std::map<std::string, Arrival>& seen, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    const auto now = Clock::now();
    for (const auto& [p, body] : server.posts())
      if (!seen.count(p)) seen[p] = Arrival{now, body};
    if (seen.count(path)) return seen[path];
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// Hands out XDG folder sets under root; next numbers the fresh ones run-0, run-1 and so on.
struct Scratch {
  std::filesystem::path root;
  int next = 0;
  // Data, cache and configuration folders: new ones, or the shared ones.
  Env dirs(bool fresh) {
    // A fresh set is never handed out twice, so each such start finds empty folders; the shared
    // set keeps whatever earlier starts wrote.
    const auto dir = root / (fresh ? "run-" + std::to_string(next++) : std::string("shared"));
    for (const char* d : {"data", "cache", "config"}) std::filesystem::create_directories(dir / d);
    return {{"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()}};
  }
};

// Appends b after a; a is taken by value so that callers can pass temporaries.
Env joined(Env a, const Env& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// All in ms from just before the spawn: web_process from kernel start ticks, navigation and the
// *_page values from the page's clock, load and status from POST arrival; web_process is -1 when
// no web process was found.
struct StartTimes {
  double web_process = 0, navigation = 0, load_page = 0, load = 0, status_page = 0, status = 0;
};

// One start on the start-up page; nullopt (and why) when it did not answer.
std::optional<StartTimes> one_start(const Env& env, const std::filesystem::path& log, pid_t* keep = nullptr,
                                    std::optional<Program>* holder = nullptr) {
  // The server lives only for this start and is created before the application, so the first
  // navigation finds the port bound.
  testing::PageServer server({{"/", kStartPage}, {"/status", ""}, {"/load", ""}}, kDevPort);
  std::optional<Program> local;
  // With a holder the Program outlives this call and the caller chooses when it stops; otherwise
  // local stops it when the function returns.
  auto& app = holder != nullptr ? *holder : local;
  app.emplace(log, joined({{"PLINTHORA_WEB_URL", "http://localhost:5173/"}}, env));
  if (keep != nullptr) *keep = app->pid();
  std::map<std::string, Arrival> seen;
  // status is awaited first; a /load post that arrives earlier is kept in seen, so its arrival
  // time is not lost.
  const auto status = wait_post(server, "/status", seen, 60s);
  const auto load = wait_post(server, "/load", seen, 60s);
  // The web process's start, at the kernel's tick resolution.
  long long web_start = -1;
  for (pid_t c : descendants(app->pid()))
    if (process_name(c).rfind("WebKitWebProces", 0) == 0) web_start = start_ticks(c);
  if (!status || !load) {
    std::printf("  the page did not report (status %s, load %s); log:\n%s\n", status ? "yes" : "no",
                load ? "yes" : "no", slurp(log).c_str());
    return std::nullopt;
  }
  // json::parse throws on a malformed body, and that exception reaches main's handler and ends the
  // whole run.
  const json s = json::parse(status->body), l = json::parse(load->body);
  if (s["ok"] != true) std::printf("  capture_status failed: %s\n", s.dump().c_str());
  StartTimes t;
  // Start-tick difference in ms: at 100 ticks per second, 37 ticks give 370 ms, so this figure
  // moves in 10 ms steps. The application's pid is that of env, which keeps its pid and start time
  // when it execs the program.
  t.web_process = web_start < 0 ? -1
                                : static_cast<double>(web_start - start_ticks(app->pid())) * 1000.0 /
                                      static_cast<double>(::sysconf(_SC_CLK_TCK));
  // Both are wall-clock ms: a started_wall of 1000.0 and a timeOrigin of 1450.0 give navigation
  // 450, and a load at performance.now() 120 then gives load_page 570.
  t.navigation = l["origin"].get<double>() - app->started_wall();
  t.load_page = t.navigation + l["at"].get<double>();
  t.status_page = s["origin"].get<double>() + s["at"].get<double>() - app->started_wall();
  // These steady-clock figures include the fetch and the polling delay, which the page-clock
  // figures leave out.
  t.load = ms_between(app->started(), load->at);
  t.status = ms_between(app->started(), status->at);
  return t;
}

void print_series(const char* title, std::vector<StartTimes> runs) {
  std::printf("\n== start-up: %s, %zu starts (ms from just before posix_spawn)\n", title, runs.size());
  std::printf("  %-5s %12s %12s %12s %12s %14s %14s\n", "start", "web process", "navigation", "load (page)",
              "load (POST)", "status (page)", "status (POST)");
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& r = runs[i];
    std::printf("  %-5zu %12.0f %12.0f %12.0f %12.0f %14.0f %14.0f\n", i + 1, r.web_process, r.navigation,
                r.load_page, r.load, r.status_page, r.status);
  }
  // Returns before the summary so that row never indexes an empty vector.
  if (runs.empty()) return;
  const auto row = [&](const char* name, double StartTimes::*field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    // v[v.size() / 2] is the upper median for an even count: for 10, 20, 30, 40 it prints 30. A
    // web_process of -1 from a start without a web process enters these figures as it is.
    std::printf("  %-40s median %6.0f  min %6.0f  max %6.0f\n", name, v[v.size() / 2], v.front(), v.back());
  };
  row("to the web process's start (10 ms ticks)", &StartTimes::web_process);
  row("to navigation start (page clock)", &StartTimes::navigation);
  row("to load event (page clock)", &StartTimes::load_page);
  row("to load event (POST arrival)", &StartTimes::load);
  row("to first capture_status (page clock)", &StartTimes::status_page);
  row("to first capture_status (POST arrival)", &StartTimes::status);
  std::fflush(stdout);
}

// When the API server accepted each live chunk of the meeting (its wall
// clock, ms); nullopt when it could not be asked.
std::optional<std::vector<double>> accepted_chunks(const engine::testing::ApiPeer& api) {
  // Only std::runtime_error becomes nullopt; other exceptions propagate to the caller.
  try {
    std::vector<double> at;
    for (const auto& c : api.accepted(kMeeting)) at.push_back(c["receivedAt"].get<double>());
    return at;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// -1 marks a failed query, kept apart from a real count of 0.
int chunk_count(const std::optional<std::vector<double>>& chunks) {
  return chunks ? static_cast<int>(chunks->size()) : -1;
}

}  // namespace

int main() {
  // Both counts are at least 1 whatever the environment says; variants stays on unless the
  // variable parses to 0.
  const int starts = std::max(1, env_int("PLINTHORA_BENCH_APP_STARTS", 5));
  const int seconds = std::max(1, env_int("PLINTHORA_BENCH_APP_SECONDS", 600));
  const bool variants = env_int("PLINTHORA_BENCH_APP_VARIANTS", 1) != 0;
  std::error_code ec;
  // Canonical so that kind_of's exact comparison with smaps paths finds the program's own
  // mappings.
  const std::string program = std::filesystem::canonical(PLINTHORA_APP, ec).string();
  std::printf(
      "bench_app: %s\n  starts per series %d, recording %d s (PLINTHORA_BENCH_APP_SECONDS), variants %s\n",
      program.c_str(), starts, seconds, variants ? "on" : "off");
  std::fflush(stdout);

  try {
    // These servers live for the whole try block and are torn down in reverse order on return or
    // on any exception.
    testing::XServer x;
    testing::PulseServer pulse;
    engine::testing::ApiPeer api(x.scratch() / "api");
    Scratch scratch{x.scratch() / "runs"};
    const auto speech = testing::make_speech(
        x.scratch(), "speech",
        "good morning everyone, let us go through the numbers for this quarter before the break");

    // 1. Start-up, new folders every time (a first run), then the same
    // folders again and again (the usual run; one start before the series
    // fills them).
    for (const bool fresh : {true, false}) {
      // A warm-up start whose figures are dropped: it only fills the shared folders, so the series
      // measures starts that find them populated.
      if (!fresh) one_start(scratch.dirs(false), x.scratch() / "warmup.log");
      std::vector<StartTimes> runs;
      for (int i = 0; i < starts; ++i) {
        const auto t = one_start(scratch.dirs(fresh), x.scratch() / ("start-" + std::to_string(i) + ".log"));
        // A start whose page did not report is left out, so a series can hold fewer rows than
        // starts.
        if (t) runs.push_back(*t);
      }
      print_series(fresh ? "new data, cache and config folders for each start"
                         : "the same data, cache and config folders for each start",
                   runs);
    }

    // 2. Cheap experiments: one start each, read 5 s after the load event.
    if (variants) {
      // Each entry is a label and the extra variables appended after the shared folders; the two
      // baselines at the ends show how far the readings drift across the series.
      const std::vector<std::pair<const char*, Env>> experiments = {
          {"baseline", {}},
          {"MALLOC_ARENA_MAX=2", {{"MALLOC_ARENA_MAX", "2"}}},
          {"WEBKIT_DISABLE_COMPOSITING_MODE=1", {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}},
          {"WEBKIT_DISABLE_DMABUF_RENDERER=1", {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}},
          {"GDK_BACKEND=x11", {{"GDK_BACKEND", "x11"}}},
          {"LIBGL_ALWAYS_SOFTWARE=1", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}},
          {"GALLIUM_DRIVER=softpipe", {{"GALLIUM_DRIVER", "softpipe"}}},
          {"LP_NUM_THREADS=1", {{"LP_NUM_THREADS", "1"}}},
          {"MALLOC_ARENA_MAX=2 + DISABLE_COMPOSITING",
           {{"MALLOC_ARENA_MAX", "2"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}},
          {"baseline again", {}},
      };
      std::printf("\n== experiments: one start each (same folders), read 5 s after the load event (MiB)\n");
      std::printf("  %-42s %8s %8s %8s %8s %8s %8s %8s %9s\n", "environment", "status", "VmRSS", "RssAnon",
                  "RssFile", "Pss", "USS", "threads", "web Pss");
      for (const auto& [name, extra] : experiments) {
        std::optional<Program> app;
        // app is passed as holder, so the program keeps running after one_start returns for the
        // reading below; it stops at the end of this iteration, when app goes out of scope.
        const auto t =
            one_start(joined(scratch.dirs(false), extra), x.scratch() / "experiment.log", nullptr, &app);
        // A start that failed was already reported by one_start, so its row is skipped.
        if (!t) continue;
        std::this_thread::sleep_for(5s);
        const Figures f = figures(app->pid());
        const Breakdown b = breakdown(app->pid(), program);
        std::printf("  %-42s %6.0fms %8.1f %8.1f %8.1f %8.1f %8.1f %8ld %9.1f\n", name, t->status, mib(f.rss),
                    mib(f.anon), mib(f.file), mib(f.pss), mib(f.uss), f.threads, mib(f.web_pss));
        std::printf("  %-42s Rss by kind:", "");
        for (const auto& [kind, sum] : b.kinds)
          if (sum.rss >= 1024) std::printf(" %s %.1f;", kind.c_str(), mib(sum.rss));
        std::printf("\n");
        std::fflush(stdout);
      }
    }

    // 3. Idle, then recording.
    testing::PageServer server(
        {{"/rec", recording_page(api.base())}, {"/load", ""}, {"/started", ""}, {"/failed", ""}}, kDevPort);
    // The application starts after the server so the /rec page is served; it gets fresh folders,
    // so this recording begins like a first run.
    Program app(x.scratch() / "recording.log",
                joined({{"PLINTHORA_WEB_URL", "http://localhost:5173/rec"}}, scratch.dirs(true)));
    std::map<std::string, Arrival> seen;
    // The page's 8 s timer starts at its load event, so the 5 s sleep leaves about 3 s for the
    // idle reading before capture_start is called.
    if (!wait_post(server, "/load", seen, 60s)) throw std::runtime_error("the recording page did not load");
    std::this_thread::sleep_for(5s);
    print_memory("(a): idle, 5 s after the load event", app.pid(), program);

    // Up to 30 s more for the recording to start; a /failed post, if any, is among server.posts()
    // and its body goes into the error.
    const auto started = wait_post(server, "/started", seen, 30s);
    if (!started) {
      // Only the last post's body is shown, which is the /failed message when that was the last
      // post.
      const auto failed = server.posts();
      throw std::runtime_error("the recording did not start: " +
                               (failed.empty() ? std::string("no answer") : failed.back().second) + "\n" +
                               slurp(x.scratch() / "recording.log"));
    }
    // Turns the steady-clock arrival of /started into wall-clock ms by subtracting the time since
    // it arrived from the current wall time (an arrival 2300 ms ago gives now minus 2300), so it
    // can be compared with the API server's receivedAt.
    const double started_wall = wall_ms() - ms_between(started->at, Clock::now());
    std::printf("\n== recording %d s: capture_start answered %s\n", seconds, started->body.c_str());
    std::atomic<bool> playing{true};
    std::vector<std::thread> players;
    // One player per sink, each replaying the speech until playing is cleared; a failed play waits
    // 1 s and tries again instead of ending its thread.
    for (const char* sink : {"system", "mic_in"}) {
      players.emplace_back([&, sink] {
        while (playing) {
          try {
            pulse.play(sink, speech);
          } catch (const std::exception&) {
            std::this_thread::sleep_for(1s);
          }
        }
      });
    }
    // The sampling period is a twentieth of the recording, but at least 5 s: 600 s gives 30 s, and
    // 60 s gives 5 s.
    const auto period = std::chrono::seconds(std::max(5, seconds / 20));
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::seconds(seconds);
    std::printf("  %8s %8s %8s %8s %8s %8s %8s %9s %7s\n", "s", "VmRSS", "RssAnon", "RssFile", "Pss", "USS",
                "threads", "web Pss", "chunks");
    // next advances by whole periods from begin, so the readings keep their schedule however long
    // each one takes; the loop also ends once the program is no longer alive.
    for (auto next = begin; next < end && app.alive(); next += period) {
      std::this_thread::sleep_until(next);
      const Figures f = figures(app.pid());
      std::printf("  %8.0f %8.1f %8.1f %8.1f %8.1f %8.1f %8ld %9.1f %7d\n",
                  ms_between(begin, Clock::now()) / 1000, mib(f.rss), mib(f.anon), mib(f.file), mib(f.pss),
                  mib(f.uss), f.threads, mib(f.web_pss), chunk_count(accepted_chunks(api)));
      std::fflush(stdout);
    }
    // Waits out the rest of the recording before checking that the program survived.
    std::this_thread::sleep_until(end);
    if (!app.alive())
      throw std::runtime_error("the program ended during the recording:\n" +
                               slurp(x.scratch() / "recording.log"));
    print_memory("(b): after the recording", app.pid(), program);
    const auto chunks = accepted_chunks(api);
    std::printf("  live chunks accepted by the API server: %d", chunk_count(chunks));
    if (chunks && !chunks->empty())
      std::printf(", the first %.1f s after capture_start answered", (chunks->front() - started_wall) / 1000);
    std::printf("\n");
    // The players are stopped and joined before the application is stopped.
    playing = false;
    for (auto& t : players) t.join();
    app.stop();
  } catch (const std::exception& e) {
    std::printf("bench_app failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
