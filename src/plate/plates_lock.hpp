#pragma once
// The one process-wide reader/writer lock of the plate list: it guards the list and the
// FillAreas, Updated and CreatedDate fields of the records. Saving takes it for reading, edits
// for writing. Not recursive: functions named ...Locked expect the caller to hold it.
#include <shared_mutex>

namespace stiltwork::plate {

std::shared_mutex& PlatesLock();

}  // namespace stiltwork::plate
