#pragma once
// The reader/writer lock a shared record carries. Copying a record gives the copy a lock of its
// own: a copy is a new record, never locked together with the original.
#include <shared_mutex>

namespace stiltwork::plate {

class RecordLock {
  public:
    RecordLock() = default;
    RecordLock(const RecordLock&) {}
    RecordLock& operator=(const RecordLock&) { return *this; }

    std::shared_mutex& mutex() const { return mutex_; }

  private:
    mutable std::shared_mutex mutex_;
};

}  // namespace stiltwork::plate
