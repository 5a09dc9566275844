#pragma once
// What the editor asks of one printer host beyond its records: take a sliced plate, and
// estimate a print's time.
//
//   printers::SliceSend(dir, "192.168.1.20:8080", 3, "part/a", taskID);   // → {"file": "part/a"}
//   std::string text = printers::Estimate("192.168.1.20:8080", 3, 12.5);  // "" on failure
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/job.hpp"
#include "plate/profile.hpp"

namespace stiltwork::printers {

// Counts the bytes passing into an upload and reports 0.1 + 0.9 × written / Size (at most 1) to
// the job, at most once per updatePeriod.
class ProgressWriter {
  public:
    ProgressWriter(std::int64_t size, jobs::Progress work, std::int64_t updatePeriodNs = 0)
        : Size(size), Work(work), updatePeriod(updatePeriodNs) {}
    void Write(std::size_t length);
    std::int64_t Written() const { return bytesWritten; }

    std::int64_t Size;
    jobs::Progress Work;

  private:
    std::int64_t bytesWritten = 0;
    std::int64_t lastUpdate = 0;
    std::int64_t updatePeriod;
};

// Total size of the regular files under dir.
std::int64_t FolderSize(const std::filesystem::path& dir);

// Streams the plate package of dir to the host's "/plate/add" as multipart form data (fields
// Path and ProfileID, file ZipFile named after the plate's base name + ".vatrix"). The body is
// produced while it is sent, so memory stays flat whatever the plate's size. Errors: "could not
// zip folder: …", "could not upload file onto printer: …" (also when the host answers with an
// error status: the plate did not arrive), with the code "io". The job's progress follows the
// bytes sent.
nlohmann::json SliceSend(const std::filesystem::path& dir, const std::string& host, int profileID,
                         const std::string& name, jobs::Progress work = {});

// The host's estimate text for the profile and height (mm); empty on any failure, an error
// status included.
std::string Estimate(const std::string& host, int profileID, double heightMm);

// The estimate without a host, in whole seconds: history when it has one, else
// layers × int(4 × CureTime × 1000) / 1000.
std::int64_t LocalEstimate(const plate::profile::Struct& profile, double heightMm);

// "%02d:%02d:%02d" of hours, minutes and seconds (hours are not limited to two digits).
std::string FormatDuration(std::int64_t seconds);

}  // namespace stiltwork::printers
