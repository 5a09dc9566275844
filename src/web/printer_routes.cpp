/*
 * Puts the printer registry and the sending of sliced plates behind HTTP routes. The list, detail
 * and delete routes run through a wrapper that logs a failure and passes it on. Sending runs as a
 * job and hands its progress object down to the sender. The time estimate prefers the host's
 * answer and falls back to one worked out from the profile in the request.
 */
#include <algorithm>

#include "core/error.hpp"
#include "core/log.hpp"
#include "export/exporter.hpp"
#include "plate/plate_directories.hpp"
#include "plate/profile.hpp"
#include "printers/registry.hpp"
#include "printers/remote.hpp"
#include "web/routes.hpp"
#include "web/task_control.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

// Goes through text: nlohmann::json sorts its keys by name, and the ordered copy keeps that order.
nlohmann::ordered_json Ordered(const nlohmann::json& doc) { return nlohmann::ordered_json::parse(doc.dump()); }

// The bare throw passes on the original exception with its own type, so the caller can still tell
// errors apart.
template <class F>
void Logged(const char* message, F&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        log::Add("web", log::Notice, message, e.what());
        throw;
    }
}

void List(Context& c) {
    Logged("Cannot get printer list", [&] { c.JSON(Ordered(printers::Printers{printers::PrinterList()})); });
}

void Details(Context& c) {
    Logged("Cannot get printer list",
           [&] { c.JSON(Ordered(printers::PrinterDetails(c.Param("UUID"), c.Param("host"), printers::kDetails))); });
}

void Delete(Context& c) {
    Logged("Cannot delete printer list",
           [&] { c.JSON(Ordered(printers::Printers{printers::DeletePrinter(c.Param("UUID"))})); });
}

void Add(Context& c) {
    printers::Printer printer;
    AsJSONFile(c.req, "file", printer);
    printers::PrinterAdd(printer);
    c.JSON(Ordered(printer));
}

void Send(Context& c) {
    const std::string name = FormValue(c.req, "name");
    RunJob(c, "send", [&](jobs::Progress& work) {
        try {
            // Only plates this process sliced leave the machine, whatever path the client names.
            auto dir = plate::ResolveDirectory(FormValue(c.req, "path"));
            if (!dir) Fail("could not zip folder: not a plate directory");
            printers::SliceSend(*dir, FormValue(c.req, "printer"), Int(c.req, "ProfileID"), name, work);
        } catch (const Canceled&) {
            // Must stay ahead of the general handler, so that a cancel passes through unlogged and
            // unwrapped.
            throw;
        } catch (const std::exception& e) {
            log::Add("Editor", log::Notice, "could not send file", e.what());
            // The refusal above is wrapped here too; CodeOf carries the first error's code over to
            // the new one.
            throw Error(fmt::format("could not send sliced file {}", e.what()), CodeOf(e));
        }
    });
    c.Text("ZIP file is sent to the remote printer: " + name);
}

void EstimateTime(Context& c) {
    std::string text = printers::Estimate(FormValue(c.req, "host"), Int(c.req, "profileID"), Float32(c.req, "height"));
    if (!text.empty()) return c.JSON({{"estimate", text}});
    plate::profile::Struct profile;
    try {
        AsJSONFile(c.req, "profile", profile);
    } catch (const std::exception&) {
        return c.JSON({{"estimate", ""}}, 404);
    }
    // Without the host's figure, the duration the print files will state for that many layers.
    const double height = Float32(c.req, "height");
    // A height of 20 at Depth 50 gives 20 * 1000 / 50 = 400 layers. The cap of 1e6 comes before
    // the cast, because converting a double too large for int is undefined. Zero or negative input
    // gives 0 seconds, answered as an empty estimate.
    const std::int64_t seconds =
        profile.Depth > 0 && height > 0
            ? exporter::EstimateSeconds(profile, int(std::min(height * 1000 / profile.Depth, 1e6)))
            : 0;
    c.JSON({{"estimate", seconds > 0 ? printers::FormatDuration(seconds) : std::string()}});
}

}  // namespace

void InstallPrinterRoutes(Router::Group& api) {
    api.Get("/printer/list", List);
    api.Action("/printer/detail/:UUID/:host", Details);
    // A printer that is not known yet has no UUID: the interface asks for it by its address
    // alone, and the host is fetched and registered like any unknown printer.
    api.Action("/printer/detail//:host", Details);
    api.Action("/printer/delete/:UUID", Delete);
    api.Post("/printer/add", Add);
    api.Post("/printer/slice/send", Send);
    api.Post("/estimate", EstimateTime);
}

}  // namespace stiltwork::web
