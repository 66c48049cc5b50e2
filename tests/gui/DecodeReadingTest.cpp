// The Decode window's reading per mode: the files it takes, what it says of a mark not found, the found
// mark's kind and length, and the detector's figures.
#include <gtest/gtest.h>

#include "GUI/DecodeReading.h"

namespace {

using sonavell::WatermarkMode;
using sonavell::gui::readingFor;

// One report that carries every mode's figures, so each reading shows it reads its own.
sonavell::ExtractReport report() {
    sonavell::ExtractReport r;
    r.bytes = {'I', 'D', '-', '7'};
    r.kind = sonavell::WatermarkKind::text;
    r.ext = "TXT";  // byte-echo: the watermark file's, case kept
    r.bits = 40;
    r.strength = sonavell::RobustFoundStrength::Dense;
    r.diagnostics.mappedSeconds = 48.2;
    r.diagnostics.suspectSeconds = 60.0;
    r.diagnostics.speed = 1.03;
    r.diagnostics.cuts = 2;
    r.blind.pilotZ = 21.7;
    r.blind.speed = 1.0;
    r.blind.tempo = 1.0;
    r.blind.quality = 2.18;
    return r;
}

TEST(DecodeReading, EachModeReadsItsOwnFigures) {
    struct Case {
        WatermarkMode mode;
        bool anyAudio;        // the choosers take a FLAC copy
        bool notFoundDialog;  // a mark not found is shown with the detector's figures, not as a failure
        std::string ext;
        std::int64_t bits;
        QString details;
    } cases[] = {
        {WatermarkMode::ByteEcho, false, false, "TXT", 40, ""},
        {WatermarkMode::Robust, true, true, "txt", 32,
         "Tahan kompresi, kekuatan Padat, terpetakan 48.2 dtk dari 60.0 dtk, kecepatan 1.030, 2 potongan"},
        {WatermarkMode::Blind, true, true, "txt", 32,
         "Tanpa berkas asli: skor pilot 21.7, kecepatan 1.0000, tempo 1.0000, nada +0 sen, kualitas bit "
         "2.18"},
    };
    const sonavell::ExtractReport r = report();
    for (const auto& c : cases) {
        const auto& reading = readingFor(c.mode);
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(reading.mode(), c.mode);
        EXPECT_TRUE(reading.audioFilters().at(0).acceptName("salinan.mp3"));
        EXPECT_EQ(reading.audioFilters().at(0).acceptName("salinan.flac"), c.anyAudio);
        EXPECT_EQ(reading.notFound(r).value_or("").startsWith("Tidak ada watermark ditemukan.\n"),
                  c.notFoundDialog);
        EXPECT_EQ(reading.extOf(r), c.ext);
        EXPECT_EQ(reading.bitsOf(r), c.bits);
        EXPECT_EQ(reading.details(r), c.details);
    }
    sonavell::ExtractReport image = r;
    image.kind = sonavell::WatermarkKind::image;
    EXPECT_EQ(readingFor(WatermarkMode::Blind).extOf(image), "gif");
    EXPECT_EQ(readingFor(WatermarkMode::Robust).markedPrefix(), "Berkas bertanda : ");
    EXPECT_EQ(readingFor(WatermarkMode::ByteEcho).markedPrefix(), "Berkas MP3 : ");
}

}  // namespace
