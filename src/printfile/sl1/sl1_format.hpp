#pragma once
// ".sl1" print files of the Prusa SL1: a zip with a text configuration, one gray PNG per layer
// and optional thumbnails.
#include "printfile/formatter.hpp"

namespace stiltwork::printfile::sl1 {

class Sl1Formatter : public Formatter {
  public:
    Sl1Formatter();
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;

  private:
    std::string materialName_;
};

void Register();

}  // namespace stiltwork::printfile::sl1
