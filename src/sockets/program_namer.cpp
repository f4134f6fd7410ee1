#include "sockets/program_namer.h"

#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "sockets/local_addresses.h"
#include "sockets/owner_lookup.h"
#include "sockets/process_map.h"

namespace lumacap::sockets {

namespace {

constexpr std::uint8_t kIcmp = 1, kIcmpv6 = 58;
constexpr std::uint8_t kSyn = 0x02, kRst = 0x04;
// How often the look-up thread reads the host's addresses again.
constexpr std::chrono::seconds kAddressRefresh{1};

// ICMP messages that only the kernel sends: errors about a datagram it got,
// and echo replies.
bool KernelsIcmp(std::uint8_t protocol, std::int16_t type) {
  if (protocol == kIcmp) {
    return type == 0 || type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
  }
  return type == 129 || (type >= 1 && type <= 4);
}

std::shared_ptr<const ProgramInfo> Kernel() {
  static const auto kernel = std::make_shared<const ProgramInfo>(ProgramInfo{"kernel", {}});
  return kernel;
}

// One ProgramInfo for every flow of one program: a flood of new flows from
// a few programs then holds a few texts, not one per flow.
class InfoCache {
 public:
  std::shared_ptr<const ProgramInfo> Of(const SocketOwner& owner) {
    std::string key = owner.text;
    key += '\0';
    key += owner.command_line;
    auto& info = infos_[key];
    if (!info) {
      if (infos_.size() > kMost) {
        infos_.clear();
        return Of(owner);
      }
      info = std::make_shared<const ProgramInfo>(ProgramInfo{owner.text, owner.command_line});
    }
    return info;
  }

 private:
  static constexpr std::size_t kMost = 1024;
  std::unordered_map<std::string, std::shared_ptr<const ProgramInfo>> infos_;
};

}  // namespace

ProgramNamer::ProgramNamer(ProgramTable& table, std::string proc_root)
    : table_(table), proc_root_(std::move(proc_root)), thread_([this] { Run(); }) {}

ProgramNamer::~ProgramNamer() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::uint32_t ProgramNamer::Probe(const FlowView& f) {
  const std::uint8_t version = f.version == IpVersion::V6 ? 6 : 4;
  Key key;
  if (f.has_ports) {
    key.flow = MakeFlowKey(f.protocol, version, f.source, f.source_port, f.destination,
                           f.destination_port);
    key.rst = f.protocol == kTcp && (f.tcp_flags & kRst) != 0;
  } else if (f.icmp_type >= 0) {
    key.flow = MakeFlowKey(f.protocol, version, f.source, 0, f.destination, 0);
    key.icmp_type = f.icmp_type;
  } else {
    return ProgramTable::kNone;
  }
  const bool opening = f.protocol == kTcp && (f.tcp_flags & kSyn) != 0;
  auto found = flows_.find(key);
  if (found != flows_.end() && !opening && now_ - found->second.since < kRecheck &&
      now_ - found->second.last < kQuiet &&
      newest_ - found->second.number < ProgramTable::kCapacity / 2) {
    found->second.last = now_;
    return found->second.number;
  }
  std::uint32_t number;
  if (found != flows_.end() && !opening) {
    // Asked again: the rows keep the last answer until the new one is in,
    // and keep it if the socket has gone meanwhile.
    number = table_.Add(table_.Get(found->second.number), false);
  } else {
    if (found == flows_.end() && flows_.size() >= kMaxFlows) flows_.clear();
    number = table_.Open();
  }
  newest_ = number;
  flows_[key] = Flow{number, now_, now_};
  batch_.push_back(Request{number, key});
  return number;
}

void ProgramNamer::Flush() {
  now_ = std::chrono::steady_clock::now();
  if (batch_.empty()) return;
  std::size_t taken;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Beyond the room left, new flows stay nobody's until their next look-up.
    const std::size_t room = kMaxWaiting > waiting_.size() ? kMaxWaiting - waiting_.size() : 0;
    taken = batch_.size() < room ? batch_.size() : room;
    dropped_ += batch_.size() - taken;
    waiting_.insert(waiting_.end(), batch_.begin(),
                    batch_.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  // Those left out keep what they show now, settled: no reader waits for them.
  for (std::size_t i = taken; i < batch_.size(); ++i) {
    table_.Set(batch_[i].number, table_.Get(batch_[i].number));
  }
  batch_.clear();
  wake_.notify_one();
}

std::uint64_t ProgramNamer::LookedUp() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return looked_up_;
}

std::uint64_t ProgramNamer::Dropped() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void ProgramNamer::Run() {
  using Clock = std::chrono::steady_clock;
  OwnerLookup owners(proc_root_);
  LocalAddresses local;
  InfoCache infos;
  auto addresses_read = Clock::now();
  std::vector<Request> work;
  // Flows whose socket was found but not its process (the process map
  // rescans at most every kRescanInterval): asked once more when it may.
  std::vector<Request> again;
  Clock::time_point again_at;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto ready = [this] { return stopping_ || !waiting_.empty(); };
      if (again.empty()) {
        wake_.wait(lock, ready);
      } else {
        wake_.wait_until(lock, again_at, ready);
      }
      if (stopping_) return;
      work.swap(waiting_);
    }
    const auto now = Clock::now();
    if (!again.empty() && now >= again_at) {
      work.insert(work.end(), again.begin(), again.end());
      again.clear();
    }
    if (now - addresses_read >= kAddressRefresh) {
      local.Refresh();
      addresses_read = now;
    }

    // The flows as this host's sockets see them: its own end first.
    std::vector<FlowKey> asked;
    std::vector<std::size_t> asked_for;  // index into work
    asked.reserve(work.size());
    for (std::size_t i = 0; i < work.size(); ++i) {
      const Key& key = work[i].key;
      const std::uint8_t* source = key.flow.local_address.data();
      const std::uint8_t* destination = key.flow.remote_address.data();
      const bool sent = local.IsLocal(key.flow.version, source);
      if (key.icmp_type >= 0) {
        table_.Set(work[i].number,
                   sent && KernelsIcmp(key.flow.protocol, key.icmp_type) ? Kernel() : nullptr);
        continue;
      }
      if (sent) {
        asked.push_back(key.flow);
      } else if (local.IsLocal(key.flow.version, destination)) {
        asked.push_back(MakeFlowKey(key.flow.protocol, key.flow.version, destination,
                                    key.flow.remote_port, source, key.flow.local_port));
      } else {
        table_.Set(work[i].number, nullptr);  // another host's traffic
        continue;
      }
      asked_for.push_back(i);
    }
    std::vector<std::optional<SocketOwner>> found = owners.FindAll(asked);
    for (std::size_t j = 0; j < found.size() && j < asked_for.size(); ++j) {
      Request& request = work[asked_for[j]];
      // Asked again, only the socket found before counts: the port may have
      // gone to another program meanwhile.
      if (found[j] && request.again && found[j]->inode != request.inode) found[j].reset();
      if (found[j]) {
        if (found[j]->pid == 0 && !request.again) {
          // The owner for now; the process once /proc may be read again.
          table_.Set(request.number, infos.Of(*found[j]), false);
          request.again = true;
          request.inode = found[j]->inode;
          if (again.empty()) again_at = Clock::now() + ProcessMap::kRescanInterval;
          again.push_back(request);
        } else {
          table_.Set(request.number, infos.Of(*found[j]));
        }
      } else if (request.again) {
        // Gone meanwhile: the owner found before stays.
        table_.Set(request.number, table_.Get(request.number));
      } else if (request.key.rst &&
                 local.IsLocal(request.key.flow.version, request.key.flow.local_address.data())) {
        // A reset from this host for which no socket exists: the kernel's
        // answer to a datagram for a closed port.
        table_.Set(request.number, Kernel());
      } else {
        // No socket (any more): a flow asked about again keeps its last answer.
        table_.Set(request.number, table_.Get(request.number));
      }
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      looked_up_ += work.size();
    }
    work.clear();
  }
}

}  // namespace lumacap::sockets
