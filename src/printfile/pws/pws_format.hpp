#pragma once
// The sectioned print files of Anycubic printers: ".pws" (one-bit run-length layers, several
// anti-alias levels) and ".pw0" (four-bit gray run-length layers with a checksum). The
// extension a formatter was chosen by fixes the layer code for reading and writing.
#include "printfile/formatter.hpp"

namespace stiltwork::printfile::pws {

enum class SliceFormat { Bits = 0, Gray4 = 1 };

class PwsFormatter : public Formatter {
  public:
    explicit PwsFormatter(SliceFormat sliceFormat);
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;

  private:
    SliceFormat sliceFormat_;
    int antiAlias_ = 1;
};

void Register();

}  // namespace stiltwork::printfile::pws
