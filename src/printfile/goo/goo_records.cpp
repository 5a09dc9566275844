/*
 * Writes and reads the header and the layer heads field by field. The order of calls is the file
 * layout, so each writer and its reader must change together. Small helpers handle moves, waits,
 * previews and delimiters, and a reader stops at the first delimiter that does not match.
 */
#include "printfile/goo/goo_records.hpp"

#include "printfile/goo/big_endian.hpp"

#include <algorithm>

namespace stiltwork::printfile::goo {

namespace {

// Kept apart from PutSecond because the header stores the first stages of all four moves before
// any second stage, while a layer head puts both stages of a move side by side.
void PutMove(BigEndianOut& w, const Move& m) {
    w.F32(m.Distance);
    w.F32(m.Speed);
}

void PutSecond(BigEndianOut& w, const Move& m) {
    w.F32(m.SecondDistance);
    w.F32(m.SecondSpeed);
}

void PutWaits(BigEndianOut& w, const Waits& waits) {
    w.F32(waits.BeforeLift);
    w.F32(waits.AfterLift);
    w.F32(waits.AfterRetract);
}

// Each read advances the position, so these statements must keep the order PutWaits writes.
Waits GetWaits(BigEndianIn& r) {
    Waits waits;
    waits.BeforeLift = r.F32();
    waits.AfterLift = r.F32();
    waits.AfterRetract = r.F32();
    return waits;
}

// A preview of another size would shift every later field. The sides 116 and 290 take 26,912 and
// 168,200 bytes.
void PutPreview(BigEndianOut& w, const Bytes& preview, int side) {
    const size_t size = static_cast<size_t>(side) * side * 2;
    if (preview.size() != size) Fail("goo: a {0}x{0} preview takes {1} bytes, not {2}", side, size, preview.size());
    w.Raw(preview);
}

void ExpectDelimiter(BigEndianIn& r, const char* where) {
    // Taken before Raw advances, so the message points at the delimiter's first byte.
    const std::uint64_t at = r.Pos();
    auto bytes = r.Raw(kDelimiter.size());
    if (!std::equal(bytes.begin(), bytes.end(), kDelimiter.begin())) {
        Fail("goo: missing delimiter {} at offset {} (found {:02X} {:02X}, expected 0D 0A)", where, at, bytes[0],
             bytes[1]);
    }
}

}  // namespace

// Appends to out, which may already hold bytes; hence sizes are measured from start. A text longer
// than its field is cut without a closing zero byte, which the reader's Text accepts.
void WriteHeader(Bytes& out, const Header& h) {
    const size_t start = out.size();
    BigEndianOut w(out);
    w.Text(h.Version, 4);
    w.Raw(kMagic);
    w.Text(h.SoftwareName, 32);
    w.Text(h.SoftwareVersion, 24);
    w.Text(h.FileTime, 24);
    w.Text(h.PrinterName, 32);
    w.Text(h.PrinterType, 32);
    w.Text(h.ResinProfileName, 32);
    w.U16(h.AntiAliasingLevel);
    w.U16(h.GreyLevel);
    w.U16(h.BlurLevel);
    PutPreview(w, h.SmallPreview, kSmallPreviewSize);
    w.Raw(kDelimiter);
    PutPreview(w, h.LargePreview, kLargePreviewSize);
    w.Raw(kDelimiter);
    w.U32(h.LayerCount);
    w.U16(h.ResolutionX);
    w.U16(h.ResolutionY);
    w.Bool(h.MirrorX);
    w.Bool(h.MirrorY);
    w.F32(h.SizeX);
    w.F32(h.SizeY);
    w.F32(h.SizeZ);
    w.F32(h.LayerThickness);
    w.F32(h.ExposureTime);
    w.Bool(h.StaticTimeDelay);
    w.F32(h.TurnOffTime);
    PutWaits(w, h.BottomWaits);
    PutWaits(w, h.NormalWaits);
    w.F32(h.BottomExposureTime);
    w.U32(h.BottomLayerCount);
    PutMove(w, h.BottomLift);
    PutMove(w, h.NormalLift);
    PutMove(w, h.BottomRetract);
    PutMove(w, h.NormalRetract);
    PutSecond(w, h.BottomLift);
    PutSecond(w, h.NormalLift);
    PutSecond(w, h.BottomRetract);
    PutSecond(w, h.NormalRetract);
    w.U16(h.BottomLightPower);
    w.U16(h.LightPower);
    w.Bool(h.AdvancedMode);
    w.U32(h.PrintTime);
    w.F32(h.TotalVolume);
    w.F32(h.TotalWeight);
    w.F32(h.TotalPrice);
    w.Text(h.PriceUnit, 8);
    w.U32(h.LayerContentOffset);
    w.Bool(h.GreyScaleLevel);
    w.U16(h.TransitionLayers);
    // Catches a field added, dropped or resized here without a matching kHeaderSize. The previews
    // and their delimiters take 195,116 bytes and the other fields 361, which makes 195,477.
    if (out.size() - start != kHeaderSize) Fail("goo: header of {} bytes", out.size() - start);
}

Header ReadHeader(std::span<const std::uint8_t> file) {
    // Tested first so that a short file is reported with both sizes, not as a failed read of some
    // field.
    if (file.size() < kHeaderSize)
        Fail("goo: the file of {} bytes is shorter than the header ({} bytes)", file.size(), kHeaderSize);
    BigEndianIn r(file, 0, "goo: header");
    Header h;
    h.Version = r.Text(4);
    auto magic = r.Raw(kMagic.size());
    if (!std::equal(magic.begin(), magic.end(), kMagic.begin())) {
        Fail(
            "goo: bad magic {:02X} {:02X} {:02X} {:02X} {:02X} {:02X} {:02X} {:02X} (expected 07 00 00 00 44 4C 50 00)",
            magic[0], magic[1], magic[2], magic[3], magic[4], magic[5], magic[6], magic[7]);
    }
    h.SoftwareName = r.Text(32);
    h.SoftwareVersion = r.Text(24);
    h.FileTime = r.Text(24);
    h.PrinterName = r.Text(32);
    h.PrinterType = r.Text(32);
    h.ResinProfileName = r.Text(32);
    h.AntiAliasingLevel = r.U16();
    h.GreyLevel = r.U16();
    h.BlurLevel = r.U16();
    // The preview is copied out, so the header does not depend on the file's bytes staying alive.
    auto small = r.Raw(std::uint64_t{kSmallPreviewSize} * kSmallPreviewSize * 2);
    h.SmallPreview.assign(small.begin(), small.end());
    ExpectDelimiter(r, "after the small preview");
    auto large = r.Raw(std::uint64_t{kLargePreviewSize} * kLargePreviewSize * 2);
    h.LargePreview.assign(large.begin(), large.end());
    ExpectDelimiter(r, "after the large preview");
    h.LayerCount = r.U32();
    h.ResolutionX = r.U16();
    h.ResolutionY = r.U16();
    h.MirrorX = r.Bool();
    h.MirrorY = r.Bool();
    h.SizeX = r.F32();
    h.SizeY = r.F32();
    h.SizeZ = r.F32();
    h.LayerThickness = r.F32();
    h.ExposureTime = r.F32();
    h.StaticTimeDelay = r.Bool();
    h.TurnOffTime = r.F32();
    h.BottomWaits = GetWaits(r);
    h.NormalWaits = GetWaits(r);
    h.BottomExposureTime = r.F32();
    h.BottomLayerCount = r.U32();
    // Both loops must list the moves in the order WriteHeader puts them: first stages here, second
    // stages in the next loop.
    for (Move* m : {&h.BottomLift, &h.NormalLift, &h.BottomRetract, &h.NormalRetract}) {
        m->Distance = r.F32();
        m->Speed = r.F32();
    }
    for (Move* m : {&h.BottomLift, &h.NormalLift, &h.BottomRetract, &h.NormalRetract}) {
        m->SecondDistance = r.F32();
        m->SecondSpeed = r.F32();
    }
    h.BottomLightPower = r.U16();
    h.LightPower = r.U16();
    h.AdvancedMode = r.Bool();
    h.PrintTime = r.U32();
    h.TotalVolume = r.F32();
    h.TotalWeight = r.F32();
    h.TotalPrice = r.F32();
    h.PriceUnit = r.Text(8);
    h.LayerContentOffset = r.U32();
    h.GreyScaleLevel = r.Bool();
    h.TransitionLayers = r.U16();
    return h;
}

// The fields add up to 70 bytes: 18 up to OffTime, 12 of waits, 32 of moves, then 2 each for power
// and delimiter and 4 for the size. ReadLayerBlocks adds kLayerHeadSize to find the image, so a
// change here must change that constant.
void WriteLayerHead(Bytes& out, const LayerSettings& l, std::uint32_t dataSize) {
    BigEndianOut w(out);
    w.U16(l.PauseFlag);
    w.F32(l.PauseZ);
    w.F32(l.Z);
    w.F32(l.ExposureTime);
    w.F32(l.OffTime);
    PutWaits(w, l.LayerWaits);
    PutMove(w, l.Lift);
    PutSecond(w, l.Lift);
    PutMove(w, l.Retract);
    PutSecond(w, l.Retract);
    w.U16(l.LightPower);
    w.Raw(kDelimiter);
    w.U32(dataSize);
}

// The offset counts from the start of the file. dataSize is assigned last, so it keeps its old
// value if a read fails, and it is returned as stored: the caller has to check it against the
// file's length.
LayerSettings ReadLayerHead(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint32_t& dataSize) {
    BigEndianIn r(file, offset, "goo: layer block");
    LayerSettings l;
    l.PauseFlag = r.U16();
    l.PauseZ = r.F32();
    l.Z = r.F32();
    l.ExposureTime = r.F32();
    l.OffTime = r.F32();
    l.LayerWaits = GetWaits(r);
    for (Move* m : {&l.Lift, &l.Retract}) {
        m->Distance = r.F32();
        m->Speed = r.F32();
        m->SecondDistance = r.F32();
        m->SecondSpeed = r.F32();
    }
    l.LightPower = r.U16();
    ExpectDelimiter(r, "before the layer image");
    dataSize = r.U32();
    return l;
}

}  // namespace stiltwork::printfile::goo
