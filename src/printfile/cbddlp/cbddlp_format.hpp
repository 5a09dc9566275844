#pragma once
// ".cbddlp" and ".photon" print files of ChiTu-controlled printers: fixed little-endian
// records located by offsets and one-bit run-length layers, one set per anti-alias level;
// identical layer images are stored once.
#include "printfile/formatter.hpp"

namespace stiltwork::printfile::cbddlp {

class CbddlpFormatter : public Formatter {
  public:
    explicit CbddlpFormatter(int defaultVersion);
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;

  private:
    int version_ = 2;
    int antiAlias_ = 1;
};

void Register();

}  // namespace stiltwork::printfile::cbddlp
