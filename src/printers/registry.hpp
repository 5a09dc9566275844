#pragma once
// The printer registry: "db/printers.json" in the working directory, merged with
// "db/printers-predefined.json" on every listing and with every host that answers a probe.
// Every change runs under one process-wide lock, load to save, so two overlapping requests
// never drop each other's printers; the file is written beside itself and renamed into place.
//
//   auto list = printers::PrinterList();              // merge, discover, probe, list
//   auto one = printers::PrinterDetails(uuid, "192.168.1.20:8080", printers::kDetails);
#include <string>
#include <vector>

#include "printers/printer.hpp"

namespace stiltwork::printers {

inline constexpr const char* kRegistryFile = "db/printers.json";
inline constexpr const char* kPredefinedFile = "db/printers-predefined.json";

// Merges incoming records into list. With protect (the predefined list), a stored record of
// Type 2 stays unless the incoming one is also of Type 2. A refresh record (Type 5) takes the
// stored record's type.
void Merge(std::vector<Printer>& list, const std::vector<Printer>& incoming, bool protect);

// The stored records (missing or unreadable file: none).
std::vector<Printer> LoadRegistry();

// Merges the predefined list, probes the discovered hosts and lists the registry; printers at an
// address that was probed and did not answer are listed with Online false (the file keeps them
// as they were).
std::vector<Printer> PrinterList();
// Both answer the list as stored; Error "cannot write db/printers.json: …" when the disk refuses
// the change (the file keeps what it held).
std::vector<Printer> PrinterAdd(const Printer& printer);
std::vector<Printer> DeletePrinter(const std::string& uuid);

// Fetches the host's configuration (required; Error when it fails) and profiles (optional),
// and registers the record.
Printer GetPrinter(const std::string& host, std::uint8_t type);

// A known printer is probed and, when it does not answer as itself, returned as stored with
// Online false; anything else is fetched fresh.
Printer PrinterDetails(const std::string& uuid, const std::string& host, std::uint8_t type);

}  // namespace stiltwork::printers
