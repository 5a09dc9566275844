#pragma once
// ".ctb" print files (versions 2 and 3) of ChiTu-controlled printers: fixed little-endian
// records located by offsets, 7-bit gray run-length layers enciphered per layer, and in
// version 3 a parameter record in front of every layer image.
#include "printfile/formatter.hpp"

namespace stiltwork::printfile::ctb {

class CtbFormatter : public Formatter {
  public:
    CtbFormatter();
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;

  private:
    std::uint32_t encryptionSeed_ = 0;
    int version_ = 3;
};

void Register();

}  // namespace stiltwork::printfile::ctb
