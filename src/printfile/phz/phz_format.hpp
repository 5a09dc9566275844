#pragma once
// ".phz" print files of the Phrozen Sonic Mini: one large header, RGB15 previews and row-wise
// 7-bit gray run-length layers, enciphered only when a seed is given. Without a seed identical
// layer images are stored once.
#include "printfile/formatter.hpp"

namespace stiltwork::printfile::phz {

class PhzFormatter : public Formatter {
  public:
    PhzFormatter();
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;

  private:
    std::uint32_t encryptionSeed_ = 0;
};

void Register();

}  // namespace stiltwork::printfile::phz
