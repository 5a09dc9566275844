#pragma once
// The parameter record of ".cbddlp" (version 2) and ".ctb" files: lifts, retract speed and
// dark times that the header has no room for.
#include "printfile/chitu/records.hpp"
#include "printfile/printable.hpp"

#include <span>

namespace stiltwork::printfile::chitu {

// Adds the record at offset (at most size bytes of it) to the properties; without one
// (offset or size 0) the printers' defaults apply: lifts of 5 mm at 300 mm/min, retracts at
// 300 mm/min. Retract heights are always 6 mm.
void ReadParameters(std::span<const std::uint8_t> file, std::uint32_t offset, std::uint32_t size, const char* what,
                    Properties& properties);

// The record of a print's exposures; negative lifts and speeds are written as the defaults.
// The cost is 0 unless the print knows its resin's price (ResinCost).
ParamRecord MakeParameters(const printfile::Exposure& normal, const printfile::Bottom& bottom,
                           std::uint32_t bottomCount, float volumeMilliliters, float costDollars = 0);

}  // namespace stiltwork::printfile::chitu
