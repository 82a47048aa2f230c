/*
 * Counts events in sharded atomics and writes them out as a text page. Threads add to their own
 * shard with relaxed adds; Counter::value and Histogram::snapshot sum the shards when render walks
 * the metrics of service(). Each metric's header is written once, ahead of its samples. Counting
 * goes on during rendering, so the page is not a picture of one instant.
 */
#include "metrics/metrics.h"

#include <cmath>
#include <cstdio>

namespace metrics {
namespace {

// A label value as the format writes it: backslash, quote and line end escaped.
std::string escaped(std::string_view value) {
  std::string out;
  // One pass over the input, so the backslashes added here are not escaped again.
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The pieces may view temporaries such as a std::to_string result: these live until the end of the
// caller's full expression.
void append(std::string& out, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) out += piece;
}

std::string number(double value) {
  char text[32];
  // Nine significant digits without trailing zeros, so the bounds keep short labels: 0.0005 prints
  // as "0.0005" and 5.0 as "5".
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The help text is copied as it stands, so it must not hold a line break.
void header(std::string& out, std::string_view name, std::string_view help, std::string_view type) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void counter(std::string& out, std::string_view name, std::string_view help, const Counter& value) {
  header(out, name, help, "counter");
  append(out, {name, " ", std::to_string(value.value()), "\n"});
}

// The series' label set: label="value", or for the request counter route="...",status="...".
std::string labels(const std::string& label, const std::string& value) {
  if (label == "route_status") {
    // Splits at the last space, so the route may hold spaces itself: "GET /login 200" gives
    // route="GET /login",status="200". The value must contain a space.
    size_t space = value.rfind(' ');
    return "route=\"" + escaped(value.substr(0, space)) + "\",status=\"" +
           escaped(value.substr(space + 1)) + "\"";
  }
  return label + "=\"" + escaped(value) + "\"";
}

void counters(std::string& out, const Family<Counter>& family) {
  header(out, family.name(), family.help(), "counter");
  // Family::each holds the family's lock while this runs, so the callback must not call with() on
  // the same family: the mutex is not recursive.
  family.each([&](const std::string& value, const Counter& c) {
    append(out, {family.name(), "{", labels(family.label(), value), "} ", std::to_string(c.value()),
                 "\n"});
  });
}

// Writes one series without its header, which the caller writes once before the first series of
// that name.
void histogram(std::string& out, const std::string& name, const std::string& labelSet,
               const Histogram& h) {
  // All lines come from one snapshot, which keeps the "+Inf" bucket equal to _count.
  Histogram::Snapshot s = h.snapshot();
  // The bucket lines add le after the other labels, hence the open brace and comma: route="/x"
  // leads to {route="/x",le="0.0005"}.
  const std::string open = labelSet.empty() ? "{" : "{" + labelSet + ",";
  for (size_t i = 0; i < Histogram::kBounds.size(); ++i) {
    append(out, {name, "_bucket", open, "le=\"", number(Histogram::kBounds[i]), "\"} ",
                 std::to_string(s.cumulative[i]), "\n"});
  }
  append(out, {name, "_bucket", open, "le=\"+Inf\"} ", std::to_string(s.count), "\n"});
  const std::string closed = labelSet.empty() ? "" : "{" + labelSet + "}";
  append(out, {name, "_sum", closed, " ", number(s.sum), "\n"});
  append(out, {name, "_count", closed, " ", std::to_string(s.count), "\n"});
}

}  // namespace

std::size_t threadShard() {
  static std::atomic<std::size_t> threadsSeen{0};
  // Shards are dealt out in turn at a thread's first call. With eight shards the ninth thread
  // shares shard 0 with the first, so the adds must be atomic all the same.
  thread_local const std::size_t shard =
      threadsSeen.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

std::uint64_t Counter::value() const {
  std::uint64_t total = 0;
  for (const Shard& shard : shards_) total += shard.value.load(std::memory_order_relaxed);
  return total;
}

void Histogram::observe(double seconds) {
  // Finds the first bound that is not below the value; bounds are inclusive. Both 0.003 and 0.005
  // land in bucket 3, and anything above 5 in the extra last bucket.
  size_t i = 0;
  while (i < kBounds.size() && seconds > kBounds[i]) ++i;
  Shard& shard = shards_[threadShard()];
  shard.buckets[i].fetch_add(1, std::memory_order_relaxed);
  // The sum is kept in whole microseconds so that an integer add suffices: 0.0025 seconds adds
  // 2500. A negative time adds nothing to it.
  auto micros = static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * 1e6));
  shard.sumMicroseconds.fetch_add(micros, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::snapshot() const {
  Snapshot s;
  std::array<std::uint64_t, kBounds.size() + 1> buckets{};
  std::uint64_t micros = 0;
  for (const Shard& shard : shards_) {
    for (size_t i = 0; i < buckets.size(); ++i) {
      buckets[i] += shard.buckets[i].load(std::memory_order_relaxed);
    }
    micros += shard.sumMicroseconds.load(std::memory_order_relaxed);
  }
  std::uint64_t running = 0;
  // Turns separate counts into cumulative ones: 2, 0, 3 become 2, 2, 5.
  for (size_t i = 0; i < kBounds.size(); ++i) {
    running += buckets[i];
    s.cumulative[i] = running;
  }
  // Derived from the buckets just read, so the count cannot fall below the last bound's. The sum
  // is loaded apart and may differ by observations still under way.
  s.count = running + buckets[kBounds.size()];
  s.sum = static_cast<double>(micros) / 1e6;
  return s;
}

Service& service() {
  // Made once, at the first call, and not destroyed at exit, so threads still counting then find
  // it intact.
  static Service* s = new Service;  // NOLINT(cppcoreguidelines-owning-memory): lives on
  return *s;
}

std::string render(const std::vector<Gauge>& gauges, std::string_view version) {
  Service& m = service();
  std::string out;
  header(out, "quillon_build_info", "The running build.", "gauge");
  out += "quillon_build_info{version=\"" + escaped(version) + "\"} 1\n";
  counters(out, m.requests);
  // Written outside each, so all routes share one header; it appears even before any route has a
  // series.
  header(out, m.requestSeconds.name(), m.requestSeconds.help(), "histogram");
  m.requestSeconds.each([&](const std::string& route, const Histogram& h) {
    histogram(out, m.requestSeconds.name(), "route=\"" + escaped(route) + "\"", h);
  });
  counter(out, "quillon_http_busy_total", "Requests answered 503 Server busy, unserved.", m.busy);
  counters(out, m.signups);
  counters(out, m.logins);
  counters(out, m.limited);
  counters(out, m.accountChanges);
  counter(out, "quillon_captchas_total", "Sign-up challenges drawn.", m.captchas);
  counter(out, "quillon_audio_clips_total", "Spoken challenges made.", m.audioClips);
  header(out, "quillon_bcrypt_duration_seconds", "Time of one bcrypt hash.", "histogram");
  histogram(out, "quillon_bcrypt_duration_seconds", "", m.bcryptSeconds);
  counter(out, "quillon_bcrypt_failures_total", "bcrypt calls that failed.", m.bcryptFailures);
  counters(out, m.databaseErrors);
  counter(out, "quillon_state_store_errors_total", "State store calls that failed.",
          m.stateStoreErrors);
  header(out, "quillon_database_duration_seconds",
         "Time of one statement on the credentials database, connecting included.", "histogram");
  histogram(out, "quillon_database_duration_seconds", "", m.databaseSeconds);
  header(out, "quillon_state_store_duration_seconds", "Time of one state store call.", "histogram");
  histogram(out, "quillon_state_store_duration_seconds", "", m.stateStoreSeconds);
  for (const Gauge& gauge : gauges) {
    header(out, gauge.name, gauge.help, "gauge");
    // read runs on the rendering thread, after the family locks above have been released.
    out += gauge.name + " " + number(gauge.read()) + "\n";
  }
  return out;
}

}  // namespace metrics
