#pragma once
// ".fdg" print files (versions 2 and 3) of the Voxelab Polaris: the records of ".ctb" files
// under a header of their own, row-wise 7-bit gray run-length layers as in ".phz", and an
// always-on layer cipher.
#include "printfile/formatter.hpp"

namespace stiltwork::printfile::fdg {

class FdgFormatter : public Formatter {
  public:
    FdgFormatter();
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;

  private:
    std::uint32_t encryptionSeed_ = 0;
    int version_ = 2;
};

void Register();

}  // namespace stiltwork::printfile::fdg
