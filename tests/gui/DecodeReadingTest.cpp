// The Decode window's reading per mode: the files it takes, what it says of a mark not found, the found
// mark's kind and length, and the detector's figures.
#include <gtest/gtest.h>

#include "GUI/DecodeReading.h"

namespace {

using sonavell::WatermarkMode;
using sonavell::gui::readingFor;

// A report of `mode` with that mode's figures.
sonavell::ExtractReport report(WatermarkMode mode) {
    sonavell::ExtractReport r;
    r.bytes = {'I', 'D', '-', '7'};
    r.kind = sonavell::WatermarkKind::text;
    switch (mode) {
        case WatermarkMode::ByteEcho:
            r.figures =
                sonavell::EchoExtractFigures{"TXT", 0, 40};  // the watermark file's extension, case kept
            break;
        case WatermarkMode::Robust: {
            sonavell::RobustExtractFigures f;
            f.strength = sonavell::RobustFoundStrength::Dense;
            f.diagnostics.mappedSeconds = 48.2;
            f.diagnostics.suspectSeconds = 60.0;
            f.diagnostics.speed = 1.03;
            f.diagnostics.cuts = 2;
            r.figures = f;
            break;
        }
        case WatermarkMode::Blind: {
            sonavell::BlindDetection b;
            b.pilotZ = 21.7;
            b.speed = 1.0;
            b.tempo = 1.0;
            b.quality = 2.18;
            r.figures = b;
            break;
        }
    }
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
    for (const auto& c : cases) {
        const sonavell::ExtractReport r = report(c.mode);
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
    sonavell::ExtractReport image = report(WatermarkMode::Blind);
    image.kind = sonavell::WatermarkKind::image;
    EXPECT_EQ(readingFor(WatermarkMode::Blind).extOf(image), "gif");
    EXPECT_EQ(readingFor(WatermarkMode::Robust).markedPrefix(), "Berkas bertanda : ");
    EXPECT_EQ(readingFor(WatermarkMode::ByteEcho).markedPrefix(), "Berkas MP3 : ");
}

}  // namespace
