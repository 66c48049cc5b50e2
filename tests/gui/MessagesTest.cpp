// What the windows say about the core's failures, the catalogue behind it, and where the file choosers
// open.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTranslator>
#include <cerrno>

#include "GUI/Dialogs.h"
#include "GUI/EncodeGUI.h"
#include "GUI/Messages.h"

namespace {

using sonavell::ErrorKind;
using sonavell::gui::Messages;

// Each row pairs a kind and detail with the full sentence the window must show. No errno is given,
// so the reason has to come from the English detail: "/ro/hasil.mp3: cannot create (Permission
// denied)" must become the sentence about lacking permission to write hasil.mp3. The folder part
// of the path is dropped, and "something odd", which has neither path nor known reason, falls back
// to the general sentence.
TEST(Messages, FailuresAreIndonesianAndNameTheirFile) {
    struct Case {
        ErrorKind kind;
        std::string detail;
        // The complete sentence, compared exactly, so a change to the source wording or its
        // punctuation has to be made here as well.
        QString said;
    } cases[] = {
        {ErrorKind::Input,
         "/music/lagu.wav: the companion WAVE file holds PCM_SIGNED 22050.0 Hz, 16 bit, mono; the marked MP3 "
         "decodes to 44100 Hz stereo",
         "Berkas WAVE pendamping lagu.wav tidak cocok dengan berkas MP3 bertanda (terpotong, milik berkas "
         "lain, "
         "atau formatnya berbeda)."},
        {ErrorKind::Input, "/music/catatan.mp3: not an MPEG audio file",
         "Berkas catatan.mp3 tidak dapat dibaca "
         "atau bukan berkas MP3."},
        {ErrorKind::Input, "/music/hilang.mp3: no such file", "Berkas hilang.mp3 tidak ada."},
        {ErrorKind::ReadAudio, "/a/rusak.mp3: decoding failed (frame 12)",
         "Audio berkas rusak.mp3 tidak dapat dibaca: berkas rusak, terpotong atau bukan MP3."},
        {ErrorKind::Output, "/ro/hasil.mp3: cannot create (Permission denied)",
         "Tidak ada izin untuk menulis berkas hasil.mp3."},
        {ErrorKind::Output, "/full/hasil.wav: write failed (No space left on device)",
         "Disk penuh: berkas hasil.wav tidak dapat ditulis."},
        {ErrorKind::Watermark, "/w/kosong.txt: the watermark file is empty",
         "Berkas watermark kosong.txt kosong."},
        {ErrorKind::Playback, "Audio output unavailable (ALSA: Couldn't open audio device)",
         "Keluaran audio tidak tersedia."},
        {ErrorKind::Failed, "something odd", "Terjadi kesalahan."},
    };
    for (const auto& c : cases) {
        // The errno member is left at its default, unlike in the next test, which fills it in.
        const QString said = Messages::failure(sonavell::Error{c.kind, c.detail});
        // EXPECT lets the loop go on after a mismatch, so the detail is printed to tell which row
        // failed.
        EXPECT_EQ(said, c.said) << c.detail;
        // No English detail reaches the window.
        for (const char* english : {"file", "the ", "ALSA", "PCM_SIGNED", "denied"})
            EXPECT_FALSE(said.contains(english)) << english << " in " << said.toStdString();
    }
    // Here the reason follows a colon instead of standing in parentheses as in the Playback row
    // above, and the same sentence must come out.
    EXPECT_EQ(Messages::playback("Audio output unavailable: ALSA: Couldn't open audio device"),
              "Keluaran audio tidak tersedia.");
}

// The reason comes from the errno, never from the C library's text, which speaks Indonesian under id_ID
// ("Izin ditolak") and would otherwise be matched as English; nor is a permission failure "a folder".
TEST(Messages, TheReasonIsWordedFromTheErrno) {
    struct Case {
        ErrorKind kind;
        std::string detail;
        // The errno alone does not settle the sentence. ENOENT on a ReadAudio error means the file
        // itself is gone, while on an Output error it means the target folder is gone; EACCES is
        // worded as reading or as writing depending on the operation that failed.
        int code;
        QString said;
    } cases[] = {
        {ErrorKind::Input, "/m/lagu.mp3: cannot open (Izin ditolak)", EACCES,
         "Tidak ada izin untuk membaca berkas lagu.mp3."},
        {ErrorKind::ReadAudio, "/m/lagu.mp3: cannot open (Izin ditolak)", EACCES,
         "Tidak ada izin untuk membaca berkas lagu.mp3."},
        {ErrorKind::Failed, "/ro/hasil.mp3: cannot create a file in its folder (Izin ditolak)", EACCES,
         "Tidak ada izin untuk menulis berkas hasil.mp3."},
        {ErrorKind::Output, "/ro/hasil.mp3: cannot replace the file (Izin ditolak)", EPERM,
         "Tidak ada izin untuk menulis berkas hasil.mp3."},
        {ErrorKind::Output, "/cd/hasil.wav: write failed (Sistem berkas hanya-baca)", EROFS,
         "Berkas hasil.wav tidak dapat ditulis: foldernya hanya dapat dibaca."},
        {ErrorKind::Output, "/full/hasil.wav: write failed (Tidak ada ruang tersisa)", ENOSPC,
         "Disk penuh: berkas hasil.wav tidak dapat ditulis."},
        // A cover deleted after it was chosen is missing, not damaged.
        {ErrorKind::ReadAudio, "/m/dihapus.mp3: cannot open (Tidak ada berkas atau direktori seperti itu)",
         ENOENT, "Berkas dihapus.mp3 tidak ada (dihapus atau dipindahkan?)."},
        {ErrorKind::Output, "/gone/hasil.mp3: cannot create a file in its folder (No such file or directory)",
         ENOENT, "Folder untuk berkas hasil.mp3 tidak ada."},
        {ErrorKind::Input, "/m/album.mp3: is a folder, not a file", EISDIR,
         "album.mp3 adalah folder, bukan berkas."},
        {ErrorKind::Input, "/m/pipa.mp3: not a regular file (a FIFO, socket or device)", EINVAL,
         "pipa.mp3 bukan berkas biasa (pipa, soket atau perangkat)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Messages::failure(sonavell::Error{c.kind, c.detail, c.code}), c.said) << c.detail;
}

// Translators are installed on the application object, which the other tests in this process
// share, so the order matters: check the source text, install English, check, remove it, then
// check the source text again.
TEST(Messages, TheCompiledCatalogueTranslatesAndIndonesianIsTheDefault) {
    const sonavell::Error missing{ErrorKind::Input, "/music/hilang.mp3: no such file"};
    EXPECT_EQ(Messages::failure(missing), "Berkas hilang.mp3 tidak ada.");
    EXPECT_FALSE(sonavell::gui::installTranslation(QLocale(QLocale::Indonesian)))
        << "Indonesian is the source text: no catalogue";
    // ASSERT, because without the catalogue the next comparison would only be looking at the
    // source text.
    ASSERT_TRUE(sonavell::gui::installTranslation(QLocale(QLocale::English, QLocale::UnitedStates)));
    // The same Error object now reads in English, so the sentence is made at the moment of the
    // call and is not stored in the error.
    EXPECT_EQ(Messages::failure(missing), "hilang.mp3 does not exist.");
    // Back to the source texts for the other tests.
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>())
        QCoreApplication::removeTranslator(t);
    // The loop above finds translators only as children of the application. If one were installed
    // without that parent, it would stay active and this check would still see English.
    EXPECT_EQ(Messages::failure(missing), "Berkas hilang.mp3 tidak ada.");
}

// Covers two sources for the starting folder: the one remembered from the last use, and the folder
// of the cover held by the window that asks to save.
TEST(Choosers, OpenInTheLastFolderUsedAndSuggestTheMarkedNameBesideTheCover) {
    // Two separate folders, so the result shows which source was used: a is only remembered, b
    // only holds the cover.
    QTemporaryDir a, b;
    const std::vector<sonavell::MyFileFilter> mp3{{"mp3", "MP3 Format"}};
    // Takes the path of a file and remembers its folder. No lagu.mp3 is created here, so the file
    // need not exist.
    sonavell::gui::rememberFolderOf(a.filePath("lagu.mp3"));
    auto open = sonavell::gui::makeFileDialog(nullptr, mp3, 0, false);
    EXPECT_EQ(QDir(open->directory()).absolutePath(), QDir(a.path()).absolutePath());

    EncodeGUI w;
    // Set directly in place of a browse step; the save dialog gets at it through the window passed
    // as its parent.
    w.fileMP3 = b.filePath("Lagu Saya.mp3");
    auto save = sonavell::gui::makeFileDialog(&w, mp3, 0, true);
    // Folder a was remembered last, yet the cover's folder wins when saving.
    EXPECT_EQ(QDir(save->directory()).absolutePath(), QDir(b.path()).absolutePath());
    // Guards the front() call below, which must not be made on an empty list.
    ASSERT_FALSE(save->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(save->selectedFiles().front()).fileName(), "Lagu Saya-marked.mp3");
    // The suffix goes between base name and extension and the folder is kept, so the suggestion
    // lands beside the cover without replacing it.
    EXPECT_EQ(sonavell::gui::suggestedMarkedName("/x/y/lagu.mp3"), "/x/y/lagu-marked.mp3");
}

}  // namespace
