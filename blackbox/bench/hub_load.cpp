// Load and soak of the whole hub, driven from outside only: the real `app` on a fresh root with
// 254 simulated balances ticking for the administrator, 10 WebSocket clients joined to that room
// and reading every push, 5 recipe processes (children of one python recipe the hub spawned) each
// sending a request over the recipe socket every 100 ms, and an HTTP client reading the setup in a
// loop. Prints the hub's CPU time per wall second, its peak and final RSS, push latencies, the
// request rates and whatever was lost.
//
// Not a test: run it by hand on an optimised build, e.g.
//   KX_LOAD_SECONDS=600 KX_LOAD_HUB_CPUS=6,7 taskset -c 4,5 build/rel/blackbox/bench/kx_hub_load
// Settings (environment):
//   KX_LOAD_SECONDS           measured window after the warm-up (default 60)
//   KX_LOAD_HTTP_INTERVAL_MS  pause between two setup reads (default 100; 0: back to back)
//   KX_LOAD_HUB_CPUS          CPUs the hub's threads are pinned to once it runs (e.g. "6,7")

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "blackbox/bench/hub_process.h"
#include "blackbox/http_client.h"
#include "blackbox/hub.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using blackbox::bench::env_number;
using blackbox::bench::pin_threads;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Number of balances added one by one through the device route before any socket joins; the report
// divides samples per device by it and compares the devices every socket saw against it.
constexpr int kDevices = 254;
// Each socket owns its own io_context and reader thread, and the expected push count is multiplied
// by this figure.
constexpr int kSockets = 10;
// The Python text in recipe_code hard-codes 5 in its fork loop and in its device stride, so the
// two must change together; main waits for this many report files.
constexpr int kRecipeClients = 5;
// Sets the lateness threshold (100 * 3 / 2 = 150 ms between two stamps of one device) and the
// expected push count (1000 / 100 = 10 per second per socket); the recipe's 0.1 s request period
// is written separately in the Python text.
constexpr int kTickMs = 100;  // the simulation tick and both push intervals of the template settings

// Wall-clock epoch milliseconds rather than the steady clock, because it is subtracted from the
// hub's own sample stamps to get push ages; both readings come from the same machine clock.
std::int64_t utc_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- the hub from /proc ------------------------------------------------------------------------

// utime + stime of each of the hub's threads, by thread id, with the thread's name.
std::map<int, std::pair<std::string, double>> hub_thread_cpu(pid_t pid) {
  // Keyed by thread id so the per-thread deltas before and after the window can be matched up.
  std::map<int, std::pair<std::string, double>> threads;
  // The stat fields are in clock ticks; dividing by this turns them into seconds.
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ignored;
  // The error_code overload turns a vanished task directory into an empty loop instead of an
  // exception.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream in(task.path() / "stat");
    std::string text;  // getline: a task that ends mid-read sets the stream's state instead of throwing
  std::getline(in, text);
    // The thread name sits in parentheses and may itself contain spaces or ')', so the name ends
    // at the last ')' and the numeric fields start two characters after it.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    // values[0] is the state field, so values[11] and values[12] are utime and stime; a line with
    // fewer than 13 fields is skipped.
    if (values.size() < 13) continue;
    threads[std::stoi(task.path().filename().string())] = {text.substr(open + 1, close - open - 1),
                                                           (std::stod(values[11]) + std::stod(values[12])) / ticks};
  }
  return threads;
}

// Figures from /proc/<pid>/status, converted to megabytes.
struct Memory {
  double rss_mb = 0.0;
  double peak_mb = 0.0;
  int threads = 0;
};

Memory hub_memory(pid_t pid) {
  // A status file that cannot be opened leaves every field at zero.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  Memory memory;
  for (std::string line; std::getline(in, line);) {
    // Parses the number after the colon; stod skips the padding and stops at " kB", so "VmRSS:
    // 20480 kB" gives 20.0.
    const auto kb = [&line] { return std::stod(line.substr(line.find(':') + 1)) / 1024.0; };
    if (line.starts_with("VmRSS:")) memory.rss_mb = kb();
    // VmHWM is the kernel's high-water mark of resident memory, reported as the peak.
    if (line.starts_with("VmHWM:")) memory.peak_mb = kb();
    // "Threads:" is 8 characters long, so the count starts right after it.
    if (line.starts_with("Threads:")) memory.threads = std::stoi(line.substr(8));
  }
  return memory;
}

// ---- statistics --------------------------------------------------------------------------------

double percentile(std::vector<double> values, double p) {
  // Takes the values by copy, since nth_element reorders them and the same vector is passed again
  // for the next percentile; empty input gives 0.
  if (values.empty()) return 0.0;
  // Lower-rank index: 101 values at p = 0.99 pick index 99, and at p = 0.5 pick index 50.
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

// ---- the WebSocket clients ---------------------------------------------------------------------

// Collects the epoch-millisecond time stamps anywhere in a recorded value.
void time_stamps(const nlohmann::json& value, std::vector<std::int64_t>& out) {
  // Only integers strictly between the two bounds count as stamps; floating values and everything
  // outside the range are ignored, and arrays and objects are walked recursively.
  if (value.is_number_integer() || value.is_number_unsigned()) {
    const auto number = value.get<std::int64_t>();
    if (number > 1'500'000'000'000 && number < 4'000'000'000'000) out.push_back(number);
  } else if (value.is_structured()) {
    for (const auto& item : value) time_stamps(item, out);
  }
}

// The samples every socket must see alike: those stamped inside [from, to] (UTC ms), set once
// before the measured window opens.
std::atomic<std::int64_t> g_compare_from{0};
// Atomic because the reader threads read both bounds while main sets them; while both are zero no
// real stamp falls inside, so nothing is compared during the warm-up.
std::atomic<std::int64_t> g_compare_to{0};

// One per device per socket, filled by Socket::take from the recordables pushes.
struct DeviceTrack {
  // The newest stamp seen so far, zero until the first sample; the repeat and lateness checks both
  // skip that first sample.
  std::int64_t last = 0;
  std::uint64_t samples = 0;
  std::uint64_t late = 0;      // a tick more than 1.5 periods after the one before
  std::uint64_t repeated = 0;  // a stamp not after the one before (ticks caught up within 1 ms)
  // Counted whether or not the socket is measuring, because the window bounds alone decide which
  // samples every socket should have seen alike.
  std::uint64_t compared = 0;  // samples inside the comparison window, and their stamps' sum
  std::int64_t compared_sum = 0;
};

// Each socket is held in a unique_ptr: its io_context cannot move, and its reader thread keeps a
// raw pointer to it.
struct Socket {
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket, false> ws{io};  // the hub never offers compression
  std::thread reader;
  // Set by main for the measured window only; the counters, gaps and ages are gathered only while
  // it is true.
  std::atomic<bool> measuring{false};
  // Set when a read fails, whether the hub closed the connection or main shut it down.
  std::atomic<bool> closed{false};
  std::mutex mutex;  // guards what follows, read by the main thread at the end
  std::uint64_t live = 0;
  std::uint64_t recordables = 0;
  std::uint64_t bytes = 0;
  std::vector<double> live_gaps_ms;      // time between two live states
  std::vector<double> newest_age_ms;     // per recordables push: its newest sample's age at arrival
  std::vector<double> sample_age_ms;     // every sample's age at arrival
  std::map<std::string, DeviceTrack> devices;
  // Updated outside the window as well, so the first measured gap runs from the last warm-up push.
  std::optional<Clock::time_point> last_live;
  // The first 400 characters of the first recordables payload, printed only in verbose mode.
  std::string first_recordables;

  // Frames are a JSON array of an event name and a payload; `at` times the live gaps and `at_ms`
  // gives sample ages.
  void take(const std::string& frame, Clock::time_point at, std::int64_t at_ms) {
    // Parsed without exceptions and before the lock is taken; malformed text yields a discarded
    // value, which fails the array check and is dropped.
    const auto value = nlohmann::json::parse(frame, nullptr, false);
    if (!value.is_array() || value.size() < 2 || !value[0].is_string()) return;
    const auto event = value[0].get<std::string>();
    std::lock_guard lock(mutex);
    bytes += frame.size();
    // A live-state push: the gap between two of them is recorded only when an earlier one exists
    // and the socket is measuring.
    if (event == "setup_refreshed") {
      if (last_live && measuring) live_gaps_ms.push_back(std::chrono::duration<double, std::milli>(at - *last_live).count());
      last_live = at;
      if (measuring) ++live;
    } else if (event == "recordables_updated" && value[1].is_string()) {
      if (first_recordables.empty()) first_recordables = value[1].get<std::string>().substr(0, 400);
      const auto data = nlohmann::json::parse(value[1].get<std::string>(), nullptr, false);
      if (!data.is_object() || !data.contains("d")) return;
      std::int64_t newest = 0;
      for (const auto& entry : data["d"]) {
        if (!entry.is_object()) continue;
        for (const auto& [device, recorded] : entry.items()) {
          std::vector<std::int64_t> stamps;
          time_stamps(recorded, stamps);
          if (stamps.empty()) continue;
          // The newest stamp inside a device's entry stands for that sample.
          const auto stamp = *std::max_element(stamps.begin(), stamps.end());
          newest = std::max(newest, stamp);
          // Creates the device's track on first sight, so the map's size counts the devices this
          // socket has seen.
          auto& track = devices[device];
          if (stamp >= g_compare_from && stamp <= g_compare_to) {
            ++track.compared;
            track.compared_sum += stamp;
          }
          if (measuring) {
            ++track.samples;
            sample_age_ms.push_back(static_cast<double>(at_ms - stamp));
            // A stamp not after the last one counts as repeated; a gap above 150 ms counts as
            // late, so stamps 1000 then 1160 make one late tick.
            if (track.last != 0 && stamp <= track.last) ++track.repeated;
            if (track.last != 0 && stamp - track.last > kTickMs * 3 / 2) ++track.late;
          }
          // Keeps the maximum, so a repeated or older stamp never moves `last` backwards.
          track.last = std::max(track.last, stamp);
        }
      }
      if (measuring) {
        ++recordables;
        // Pushes without any stamp count as pushes but add no age.
        if (newest != 0) newest_age_ms.push_back(static_cast<double>(at_ms - newest));
      }
    }
  }

  // Blocking reads on the socket's own thread; any error ends the loop, and main's shutdown at the
  // end relies on that to stop it.
  void read_loop() {
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code error;
      ws.read(buffer, error);
      if (error) break;
      const auto at = Clock::now();
      // Taken right after the frame arrives, so an age covers the hub's batching and delivery.
      const auto at_ms = utc_ms();
      take(beast::buffers_to_string(buffer.data()), at, at_ms);
      // Empties the buffer, so each frame is converted on its own.
      buffer.consume(buffer.size());
    }
    closed = true;
  }
};

// ---- the recipe --------------------------------------------------------------------------------

// Five children of the spawned recipe, each its own client of the recipe socket: registers for
// the user, then asks for one device's live values every 100 ms and times the answers. Each
// writes its counts to `<out>-<n>.json` when its time is up.
std::string recipe_code(const fs::path& out, long seconds, const std::vector<std::string>& device_ids) {
  // The ids are written unquoted into a Python list, so each must be a valid Python literal such
  // as a decimal number; the trailing comma is legal in Python.
  std::string ids = "[";
  for (const auto& id : device_ids) ids += id + ",";
  ids += "]";
  // The path goes through a JSON dump to become a quoted, escaped string literal. Each child
  // registers with [0, user id], waits for "registered_user", then sends [2, request] every 0.1 s
  // until SECONDS, and pairs answers with sends in order; it reads 2 s longer before writing its
  // report. Child n asks for device (sent * 5 + n) mod the count, so the five interleave across
  // devices.
  return R"PY(import json, os, select, socket, time
OUT = )PY" + nlohmann::json(out.string()).dump() + R"PY(
SECONDS = )PY" + std::to_string(seconds) + R"PY(
IDS = )PY" + ids + R"PY(
def client(n):
    s = socket.create_connection((os.environ["KX_TCP_ADDRESS"], int(os.environ["KX_TCP_PORT"])))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(json.dumps([0, os.environ["KX_USER_ID"]]).encode())
    decoder = json.JSONDecoder()
    text = ""
    registered = False
    sent = answered = 0
    pending = []
    latency = []
    start = time.monotonic()
    due = start
    stop_sending = start + SECONDS
    end = stop_sending + 2
    while time.monotonic() < end:
        now = time.monotonic()
        if registered and now >= due and now < stop_sending:
            device = IDS[(sent * 5 + n) % len(IDS)]
            s.sendall(json.dumps([2, {"request": "get_device_live", "payload": {"device_id": device}}]).encode())
            pending.append(now)
            sent += 1
            due += 0.1
        wait = max(0.0, min(due, end) - time.monotonic()) if registered else 0.5
        ready, _, _ = select.select([s], [], [], wait)
        if not ready:
            continue
        data = s.recv(1 << 20)
        if not data:
            break
        text += data.decode()
        while True:
            text = text.lstrip()
            if not text:
                break
            try:
                message, used = decoder.raw_decode(text)
            except ValueError:
                break
            text = text[used:]
            if not isinstance(message, list) or not message:
                continue
            if message[0] == "registered_user" and not registered:
                registered = True
                due = time.monotonic()
            elif message[0] == "get_device_live" and pending:
                latency.append((time.monotonic() - pending.pop(0)) * 1000.0)
                answered += 1
    with open(OUT + "-" + str(n) + ".json", "w") as f:
        json.dump({"registered": registered, "sent": sent, "answered": answered, "latency_ms": latency}, f)
children = []
for n in range(5):
    pid = os.fork()
    if pid == 0:
        try:
            client(n)
        finally:
            os._exit(0)
    children.append(pid)
for pid in children:
    os.waitpid(pid, 0)
print("load recipe done")
)PY";
}

}  // namespace

int main() {
  // At least one second is measured, whatever the environment says.
  const long seconds = std::max(1L, env_number("KX_LOAD_SECONDS", 60));
  // Zero is allowed and means back-to-back reads.
  const long http_interval_ms = std::max(0L, env_number("KX_LOAD_HTTP_INTERVAL_MS", 100));
  const char* hub_cpus = std::getenv("KX_LOAD_HUB_CPUS");

  blackbox::Hub hub;
  if (!hub.ready()) {
    std::fprintf(stderr, "the hub did not start:\n%s\n", hub.log().c_str());
    return 1;
  }
  // Called again after the warm-up, when the hub has started the threads this load brings about.
  if (hub_cpus != nullptr && *hub_cpus != '\0') pin_threads(hub.pid(), hub_cpus);
  // Baseline taken before any device, socket or recipe exists.
  const auto started = hub_memory(hub.pid());

  // The administrator may run recipe code; the load runs in that user's room.
  blackbox::HttpClient admin(hub.ports().http);
  const auto login =
      admin.post("/api/auth/login", {{"username", "admin"}, {"password", blackbox::kReservedUsersPassword}}).json();
  if (!login.is_object() || !login["data"]["user_id"].is_string()) {
    std::fprintf(stderr, "admin login failed: %s\n", login.dump().c_str());
    return 1;
  }
  // Every device, socket join and setup read below belongs to this user.
  const std::string me = login["data"]["user_id"];
  std::vector<std::string> device_ids;
  for (int i = 0; i < kDevices; ++i) {
    const auto added = admin.post("/api/app/device/add/" + me, {{"type", "balance"}});
    const auto data = added.json();
    // The add answer's data is an object keyed by the new device's id; a failed, empty or
    // non-object answer ends the run with exit 1.
    if (added.status != 200 || !data["data"].is_object() || data["data"].empty()) {
      std::fprintf(stderr, "device %d not added: %u %s\n", i, added.status, added.body.c_str());
      return 1;
    }
    // The first key of that object is taken as the device id.
    device_ids.push_back(data["data"].begin().key());
  }

  // The sockets, each on a reader thread of its own.
  std::vector<std::unique_ptr<Socket>> sockets;
  for (int i = 0; i < kSockets; ++i) {
    auto socket = std::make_unique<Socket>();
    socket->ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), hub.ports().ws});
    // The upgrade request carries the administrator's session cookie and an Origin naming the HTTP
    // port.
    socket->ws.set_option(websocket::stream_base::decorator(
        [cookie = *admin.cookie(), http = hub.ports().http](websocket::request_type& request) {
          request.set(beast::http::field::cookie, cookie);
          request.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(http));
        }));
    socket->ws.handshake("127.0.0.1:" + std::to_string(hub.ports().ws), "/ws/");
    socket->ws.text(true);
    // The ids go out as integers, so stoll throws if the user id is not numeric.
    socket->ws.write(asio::buffer(
        nlohmann::json{{"request", "join"}, {"payload", {{"user_id", std::stoll(me)}, {"app_user_id", std::stoll(me)}}}}
            .dump()));
    // Started only after the join write, so the reader's reads never overlap that write on the
    // same stream.
    socket->reader = std::thread([s = socket.get()] { s->read_loop(); });
    sockets.push_back(std::move(socket));
  }

  // The recipe and its five clients.
  const auto recipe_out = hub.root() / "load-recipe";
  // Given 5 s beyond the window, so its clients keep sending through the 5 s warm-up and the whole
  // window.
  const auto queued = admin.post("/api/app/recipe/queue/" + me,
                                 {{"code", recipe_code(recipe_out, seconds + 5, device_ids)}, {"force", true}});
  if (queued.status != 200) {
    std::fprintf(stderr, "recipe not queued: %u %s\n", queued.status, queued.body.c_str());
    return 1;
  }

  // The setup reader.
  std::atomic<bool> reading{true};
  std::atomic<bool> http_measuring{false};
  std::atomic<std::uint64_t> http_ok{0};
  std::atomic<std::uint64_t> http_failed{0};
  std::mutex http_mutex;
  std::vector<double> http_ms;
  // Logs in with its own client, separate from the administrator client used by main.
  std::thread setup_reader([&] {
    blackbox::HttpClient reader(hub.ports().http);
    (void)reader.post("/api/auth/login", {{"username", "admin"}, {"password", blackbox::kReservedUsersPassword}});
    while (reading) {
      const auto begin = Clock::now();
      const auto setup = reader.get("/api/app/setup/" + me);
      const auto took = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
      // Reads during warm-up and after the window are timed but not recorded.
      if (http_measuring) {
        (setup.status == 200 ? http_ok : http_failed).fetch_add(1);
        std::lock_guard lock(http_mutex);
        http_ms.push_back(took);
      }
      // Pauses from the start of one read to the start of the next: a 30 ms read at a 100 ms
      // interval sleeps 70 ms, and a read longer than the interval is followed at once.
      if (http_interval_ms > 0) std::this_thread::sleep_until(begin + std::chrono::milliseconds(http_interval_ms));
    }
  });

  // Warm-up: every socket joined, the recipe's clients registered, the first full states out.
  std::this_thread::sleep_for(5s);
  if (hub_cpus != nullptr && *hub_cpus != '\0') pin_threads(hub.pid(), hub_cpus);
  // Trims 2 s from each edge of the window so sockets that start or stop counting a little apart
  // compare the same span; 60 s leaves 56 s.
  g_compare_from = utc_ms() + 2000;
  g_compare_to = utc_ms() + seconds * 1000 - 2000;
  // Counting starts before the CPU baselines are read, so both cover the same window.
  for (auto& socket : sockets) socket->measuring = true;
  http_measuring = true;
  const auto cpu_before = blackbox::bench::process_cpu_seconds(hub.pid());
  const auto threads_before = hub_thread_cpu(hub.pid());
  const auto wall_before = Clock::now();
  std::vector<std::pair<double, Memory>> samples;
  std::optional<Memory> after_first_minute;
  for (long elapsed = 0; elapsed < seconds;) {
    // Sleeps in steps of at most 10 s, so 25 s gives 10, 10 and 5 with a memory line after each.
    const long step = std::min(10L, seconds - elapsed);
    std::this_thread::sleep_for(std::chrono::seconds(step));
    elapsed += step;
    const auto memory = hub_memory(hub.pid());
    samples.emplace_back(static_cast<double>(elapsed), memory);
    // Taken from the first step at or past 60 s, so runs shorter than a minute print no growth
    // figure.
    if (!after_first_minute && elapsed >= 60) after_first_minute = memory;
    // The CPU share printed is cumulative since the window opened, not per step.
    std::printf("  t=%4lds  rss %.1f MB  peak %.1f MB  cpu %.2f%% of one core\n", elapsed, memory.rss_mb, memory.peak_mb,
                100.0 * (blackbox::bench::process_cpu_seconds(hub.pid()) - cpu_before) /
                    std::chrono::duration<double>(Clock::now() - wall_before).count());
    std::fflush(stdout);
  }
  const auto cpu_after = blackbox::bench::process_cpu_seconds(hub.pid());
  const auto threads_after = hub_thread_cpu(hub.pid());
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  // Counting stops before the final memory reading.
  for (auto& socket : sockets) socket->measuring = false;
  http_measuring = false;
  const auto final_memory = hub_memory(hub.pid());

  // The reader is joined before its figures are printed.
  reading = false;
  setup_reader.join();
  // The recipe's clients stop on their own and write their counts.
  std::vector<double> recipe_ms;
  std::uint64_t recipe_sent = 0;
  std::uint64_t recipe_answered = 0;
  int recipe_registered = 0;
  int recipe_reports = 0;
  // Waits up to 400 passes of 100 ms for the report files, recounting them on each pass.
  for (int wait = 0; wait < 400 && recipe_reports < kRecipeClients; ++wait) {
    recipe_reports = 0;
    for (int n = 0; n < kRecipeClients; ++n) recipe_reports += fs::exists(recipe_out.string() + "-" + std::to_string(n) + ".json");
    if (recipe_reports < kRecipeClients) std::this_thread::sleep_for(100ms);
  }
  for (int n = 0; n < kRecipeClients; ++n) {
    std::ifstream in(recipe_out.string() + "-" + std::to_string(n) + ".json");
    const auto report = nlohmann::json::parse(in, nullptr, false);
    // A file that is missing, or caught mid-write, fails to parse and is skipped, so its counts
    // stay absent.
    if (!report.is_object()) continue;
    recipe_registered += report.value("registered", false) ? 1 : 0;
    recipe_sent += report.value("sent", 0ULL);
    recipe_answered += report.value("answered", 0ULL);
    for (const auto& ms : report["latency_ms"]) recipe_ms.push_back(ms.get<double>());
  }

  // Counted before the shutdown below, which closes every socket from this side.
  int closed = 0;
  for (const auto& socket : sockets) closed += socket->closed ? 1 : 0;
  for (auto& socket : sockets) {
    ::shutdown(socket->ws.next_layer().native_handle(), SHUT_RDWR);
    socket->reader.join();
  }

  // ---- the report -------------------------------------------------------------------------------
  std::uint64_t live = 0;
  std::uint64_t recordables = 0;
  std::uint64_t samples_taken = 0;
  std::uint64_t ticks_late = 0;
  std::uint64_t samples_lost = 0;
  std::uint64_t samples_repeated = 0;
  std::uint64_t bytes = 0;
  // Starts at the full count and keeps the smallest per-socket map, which gives the devices every
  // socket saw.
  std::size_t devices_seen = kDevices;
  std::vector<double> live_gaps;
  std::vector<double> newest_age;
  std::vector<double> sample_age;
  for (auto& socket : sockets) {
    std::lock_guard lock(socket->mutex);
    live += socket->live;
    recordables += socket->recordables;
    bytes += socket->bytes;
    devices_seen = std::min(devices_seen, socket->devices.size());
    for (const auto& [device, track] : socket->devices) {
      samples_taken += track.samples;
      ticks_late += track.late;
      samples_repeated += track.repeated;
      // Lost: what another socket got inside the comparison window and this one did not.
      std::uint64_t most = 0;
      for (const auto& other : sockets) {
        if (other.get() == socket.get()) continue;
        std::lock_guard other_lock(other->mutex);
        const auto found = other->devices.find(device);
        if (found != other->devices.end()) most = std::max(most, found->second.compared);
      }
      // Per device, the best other socket's in-window count minus this one's: counts of 540, 540
      // and 538 charge the third socket with 2 lost.
      samples_lost += most > track.compared ? most - track.compared : 0;
    }
    live_gaps.insert(live_gaps.end(), socket->live_gaps_ms.begin(), socket->live_gaps_ms.end());
    newest_age.insert(newest_age.end(), socket->newest_age_ms.begin(), socket->newest_age_ms.end());
    sample_age.insert(sample_age.end(), socket->sample_age_ms.begin(), socket->sample_age_ms.end());
  }
  // Ten pushes a second per socket: a 60 s wall gives 6000, used for both kinds of push since both
  // intervals equal the tick.
  const double expected_pushes = wall * 1000.0 / kTickMs * kSockets;

  std::printf("\nhub load: %d simulated balances, %d joined sockets, %d recipe clients every 100 ms, setup read every "
              "%ld ms; %ld s measured (%.1f s wall), %u hardware threads\n",
              kDevices, kSockets, kRecipeClients, http_interval_ms, seconds, wall, std::thread::hardware_concurrency());
  std::printf("hub cpu:            %.2f %% of one core (%.3f s cpu), %d threads\n", 100.0 * (cpu_after - cpu_before) / wall,
              cpu_after - cpu_before, final_memory.threads);
  std::printf("hub rss:            started %.1f MB, peak %.1f MB, final %.1f MB", started.rss_mb, final_memory.peak_mb,
              final_memory.rss_mb);
  if (after_first_minute) {
    std::printf(", growth after the first minute %+.2f MB", final_memory.rss_mb - after_first_minute->rss_mb);
  }
  std::printf("\n");
  std::printf("live pushes:        %llu of %.0f expected (%.1f per socket per s); gap p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              static_cast<unsigned long long>(live), expected_pushes, static_cast<double>(live) / kSockets / wall,
              percentile(live_gaps, 0.5), percentile(live_gaps, 0.99),
              live_gaps.empty() ? 0.0 : *std::max_element(live_gaps.begin(), live_gaps.end()));
  // Samples per device per second divide by both the socket and the device counts.
  std::printf("recordables pushes: %llu of %.0f periods; samples %llu (%.2f per device per s), lost %llu (one socket "
              "short of another); late ticks %llu, ticks caught up in the same ms %llu; devices seen by every socket "
              "%zu of %d\n",
              static_cast<unsigned long long>(recordables), expected_pushes,
              static_cast<unsigned long long>(samples_taken),
              static_cast<double>(samples_taken) / kSockets / kDevices / wall, static_cast<unsigned long long>(samples_lost),
              static_cast<unsigned long long>(ticks_late), static_cast<unsigned long long>(samples_repeated), devices_seen,
              kDevices);
  std::printf("push latency:       newest sample tick to frame p50 %.1f ms, p99 %.1f ms; every sample p50 %.1f ms, p99 "
              "%.1f ms (batched per %d ms period)\n",
              percentile(newest_age, 0.5), percentile(newest_age, 0.99), percentile(sample_age, 0.5),
              percentile(sample_age, 0.99), kTickMs);
  std::printf("websocket:          %.1f kB/s per socket, sockets closed by the hub %d\n",
              static_cast<double>(bytes) / 1024.0 / kSockets / wall, closed);
  std::printf("recipe requests:    %d of %d clients registered; %llu sent, %llu answered; round trip p50 %.2f ms, p99 "
              "%.2f ms\n",
              recipe_registered, kRecipeClients, static_cast<unsigned long long>(recipe_sent),
              static_cast<unsigned long long>(recipe_answered), percentile(recipe_ms, 0.5), percentile(recipe_ms, 0.99));
  {
    std::lock_guard lock(http_mutex);
    std::printf("http setup reads:   %.1f per s (%llu ok, %llu failed); p50 %.2f ms, p99 %.2f ms\n",
                static_cast<double>(http_ok + http_failed) / wall, static_cast<unsigned long long>(http_ok.load()),
                static_cast<unsigned long long>(http_failed.load()), percentile(http_ms, 0.5), percentile(http_ms, 0.99));
  }
  // Marks a run where recordables never arrived.
  if (recordables == 0 && !sockets.empty()) std::printf("(no recordables push arrived)\n");
  {
    // What the hub itself reported as going wrong meanwhile.
    std::istringstream log(hub.log());
    std::map<std::string, int> complaints;
    for (std::string line; std::getline(log, line);) {
      // Keeps lines containing "error", "warn" or "Refused" and drops the rest.
      if (line.find("error") == std::string::npos && line.find("warn") == std::string::npos &&
          line.find("Refused") == std::string::npos) {
        continue;
      }
      // Grouped by the line's text after its time stamp, cut short.
      const auto stamp_end = line.find("] [");
      // Keeps the text from the second bracket on, at most 110 characters, so repeats of one
      // message fall into one group.
      const auto text = line.substr(stamp_end == std::string::npos ? 0 : stamp_end + 2, 110);
      ++complaints[text];
    }
    for (const auto& [text, count] : complaints) std::printf("hub log (%dx): %s\n", count, text.c_str());
  }
  // Adds the raw first recordables payload, every memory sample and a per-thread CPU breakdown.
  if (std::getenv("KX_LOAD_VERBOSE") != nullptr) {
    std::printf("first recordables data: %s\n", sockets[0]->first_recordables.c_str());
    for (const auto& [at, memory] : samples) std::printf("rss at %.0f s: %.2f MB\n", at, memory.rss_mb);
    std::map<std::string, double> by_name;
    for (const auto& [tid, thread] : threads_after) {
      const auto before = threads_before.find(tid);
      // Threads started during the window count in full, threads of the same name are summed, and
      // threads that ended before the last reading drop out.
      by_name[thread.first] += thread.second - (before == threads_before.end() ? 0.0 : before->second.second);
    }
    for (const auto& [name, cpu] : by_name) {
      if (cpu > 0.0) std::printf("  thread %-16s %.2f %% of one core\n", name.c_str(), 100.0 * cpu / wall);
    }
  }
  // Once the report is printed, the run exits with 0; only setup failures before the window return
  // 1.
  return 0;
}
