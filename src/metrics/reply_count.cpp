#include "metrics/reply_count.h"

#include <unordered_map>
#include <utility>

#include "metrics/metrics.h"

namespace metrics {

// Counts one reply. The series are found once per thread, route and status, and then counted
// into without a lock.
void countReply(const std::string* route, int status, double seconds) {
  if (route == nullptr) return;
  struct Series {
    Counter* requests;
    Histogram* duration;
  };
  struct KeyHash {
    size_t operator()(const std::pair<const std::string*, int>& key) const {
      return std::hash<const void*>{}(key.first) * 31 + static_cast<size_t>(key.second);
    }
  };
  thread_local std::unordered_map<std::pair<const std::string*, int>, Series, KeyHash> known;
  auto it = known.find({route, status});
  if (it == known.end()) {
    Service& m = service();
    Series series{&m.requests.with(*route + " " + std::to_string(status)),
                  &m.requestSeconds.with(*route)};
    it = known.emplace(std::pair{route, status}, series).first;
  }
  it->second.requests->add();
  it->second.duration->observe(seconds);
}

}  // namespace metrics
