/*
 * Turns a failure's English detail, kind and errno into one sentence for the user. A cancelled
 * task or a failed playback is settled first, then the errno, then the kind, and last the wording
 * of the detail, so the more exact source wins and general sentences are left for the end. The
 * detail is matched by fixed fragments of text, so rewording a message in the core can change
 * which sentence appears here. Nothing is kept between calls; only the catalogue installed in the
 * application affects the result.
 */
#include "GUI/Messages.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>
#include <cerrno>
#include <memory>

namespace sonavell::gui {

namespace {

// Case counts: "No such file" and "no such file" are different fragments, which is why some
// callers test both or leave out the first letter.
bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Whether a failure was the writing of a file (else reading one), for the words of its reason.
bool writing(const Error& error) {
    const std::string& d = error.message;
    // The fragments catch a write failure that arrived under another kind, such as one built from
    // its detail alone.
    return error.kind == ErrorKind::Output || has(d, "cannot create") || has(d, "write failed") ||
           has(d, "cannot replace");
}

}  // namespace

QString Messages::fileNamed(const std::string& detail) {
    // The first ": " ends the name, so "/a/b/song.mp3: cannot create" gives the head
    // "/a/b/song.mp3" and the result "song.mp3". A detail without a separator, or one starting
    // with it, names no file.
    const auto colon = detail.find(": ");
    if (colon == std::string::npos || colon == 0) return {};
    const QString head = QFile::decodeName(QByteArray::fromStdString(detail.substr(0, colon)));
    // A path or a file name: a folder separator or an extension, and no spaces around words.
    if (!head.contains('/') && !head.contains('.')) return {};
    // A space is accepted only when a slash shows that the head is a path: "/a/my song.mp3"
    // passes, while "my song.mp3" alone is taken for words and gives an empty name.
    if (head.contains(' ') && !head.contains('/')) return {};
    // A path ending in a slash has an empty file name, so callers then use their sentence without
    // a name.
    return QFileInfo(head).fileName();
}

QString Messages::failure(const Error& error) {
    const std::string& d = error.message;
    const QString file = fileNamed(d);
    // Picks between two finished sentences. Both are translated before the choice, and %1 is
    // filled only in the named one, so the unnamed text must not contain a place marker.
    const auto withFile = [&file](const QString& named, const QString& unnamed) {
        return file.isEmpty() ? unnamed : named.arg(file);
    };
    // These two kinds return before the errno is looked at, so a code carried along with them
    // cannot change their sentence.
    switch (error.kind) {
        case ErrorKind::Cancelled:
            return tr("Dibatalkan.");
        case ErrorKind::Playback:
            return playback(d);
        default:
            break;
    }
    // The system's own reason, by its errno: the English text in the detail is the C library's, which
    // speaks the user's language (id_ID) rather than English, so it is no key.
    if (!has(d, "no companion WAVE file")) {
        // Permission and missing-path codes mean different things for reading and writing, so only
        // those cases use this flag.
        const bool write = writing(error);
        switch (error.code) {
            case EACCES:
            case EPERM:
                return write ? withFile(tr("Tidak ada izin untuk menulis berkas %1."),
                                        tr("Tidak ada izin untuk menulis berkas hasil."))
                             : withFile(tr("Tidak ada izin untuk membaca berkas %1."),
                                        tr("Tidak ada izin untuk membaca berkas yang dipilih."));
            case EROFS:
                return withFile(tr("Berkas %1 tidak dapat ditulis: foldernya hanya dapat dibaca."),
                                tr("Berkas hasil tidak dapat ditulis: foldernya hanya dapat dibaca."));
            case ENOSPC:
            case EDQUOT:
                return withFile(tr("Disk penuh: berkas %1 tidak dapat ditulis."), tr("Disk penuh."));
            case ENOENT:
            case ENOTDIR:
                // Creating a file reports ENOENT when its folder is missing, so a write blames the
                // folder and a read blames the file itself.
                return write
                           ? withFile(tr("Folder untuk berkas %1 tidak ada."), tr("Folder tujuan tidak ada."))
                           : withFile(tr("Berkas %1 tidak ada (dihapus atau dipindahkan?)."),
                                      tr("Berkas yang dipilih tidak ada."));
            case EISDIR:
                return withFile(tr("%1 adalah folder, bukan berkas."), tr("Yang dipilih adalah folder."));
            // EINVAL has many causes, so it counts only together with the matching text; otherwise
            // the kind and the detail decide below.
            case EINVAL:
                if (has(d, "not a regular file"))
                    return withFile(tr("%1 bukan berkas biasa (pipa, soket atau perangkat)."),
                                    tr("Yang dipilih bukan berkas biasa."));
                break;
            case EIO:
                return withFile(tr("Berkas %1 tidak dapat dibaca atau ditulis: kesalahan pada disk."),
                                tr("Kesalahan pada disk."));
            default:
                break;
        }
    }
    // Reached when the errno gave no sentence, for instance when the code is 0. Output, Watermark
    // and ReadAudio return here whatever their detail says; the other kinds go on to the text
    // tests. Without a default label, a compiler can warn when a new kind is not handled.
    switch (error.kind) {
        case ErrorKind::Output:
            if (has(d, "would replace"))
                return tr("Berkas hasil tidak boleh menimpa berkas MP3 asal atau berkas WAVE pendampingnya.");
            if (has(d, "No space"))
                return withFile(tr("Disk penuh: berkas %1 tidak dapat ditulis."), tr("Disk penuh."));
            // The first letters are left out so that "Permission denied" and "permission denied",
            // or "Read-only" and "read-only", both match.
            if (has(d, "ermission denied") || has(d, "ead-only"))
                return withFile(tr("Tidak ada izin untuk menulis berkas %1."),
                                tr("Tidak ada izin untuk menulis berkas hasil."));
            return withFile(tr("Berkas %1 tidak dapat ditulis."), tr("Berkas hasil tidak dapat ditulis."));
        case ErrorKind::Watermark:
            if (has(d, "is empty"))
                return withFile(tr("Berkas watermark %1 kosong."), tr("Watermark kosong."));
            if (has(d, "no watermark found")) return tr("Tidak ada watermark ditemukan.");
            if (has(d, "larger")) return tr("Watermark lebih besar dari kapasitas berkas MP3.");
            // The remaining watermark failures end here, so this sentence must stay the general
            // one.
            return tr("Watermark tidak muat di dalam audio ini.");
        case ErrorKind::ReadAudio:
            return withFile(tr("Audio berkas %1 tidak dapat dibaca: berkas rusak, terpotong atau bukan MP3."),
                            tr("Audio tidak dapat dibaca: berkas rusak, terpotong atau bukan MP3."));
        case ErrorKind::Input:
        case ErrorKind::Failed:
        case ErrorKind::Usage:
        case ErrorKind::Playback:
        case ErrorKind::Cancelled:
            break;
    }
    // Input, or a detail that came without its kind. A window's own choices first.
    if (has(d, "no marked")) return tr("Berkas MP3 bertanda belum dipilih.");
    if (has(d, "no original MP3")) return tr("Berkas MP3 asli belum dipilih.");
    if (has(d, "no original watermark")) return tr("Berkas watermark asal belum dipilih.");
    if (has(d, "no image file is chosen")) return tr("Berkas gambar watermark belum dipilih.");
    // Must stay ahead of the plain "companion" test, which this detail also contains. The errno
    // switch is skipped for the same detail, since ENOENT would return the short "file is missing"
    // sentence instead of this explanation.
    if (has(d, "no companion WAVE file"))
        return withFile(
            tr("Berkas WAVE %1 tidak ada. Ekstraksi membaca berkas WAVE yang ditulis di samping berkas "
               "MP3 bertanda saat berkas itu disimpan (nama yang sama, akhiran .wav); berkas MP3 itu "
               "sendiri tidak membawa watermark. Letakkan berkas WAVE itu di samping berkas MP3 "
               "bertanda."),
            tr("Berkas WAVE pendamping tidak ada: ekstraksi membacanya dari samping berkas MP3 "
               "bertanda."));
    // A single word decides here, so a detail about the companion gets this sentence even if it
    // also mentions channels or a missing file.
    if (has(d, "companion"))
        return withFile(
            tr("Berkas WAVE pendamping %1 tidak cocok dengan berkas MP3 bertanda (terpotong, milik "
               "berkas lain, atau formatnya berbeda)."),
            tr("Berkas WAVE pendamping tidak cocok dengan berkas MP3 bertanda."));
    if (has(d, "no such file") || has(d, "No such file"))
        return withFile(tr("Berkas %1 tidak ada."), tr("Berkas yang dipilih tidak ada."));
    if (has(d, "is a folder"))
        return withFile(tr("%1 adalah folder, bukan berkas."), tr("Yang dipilih adalah folder."));
    if (has(d, "changed while"))
        return withFile(tr("Berkas %1 berubah saat sedang diproses."), tr("Berkas berubah."));
    if (has(d, ".txt or a .gif"))
        return withFile(tr("Berkas watermark %1 harus berakhiran .txt atau .gif."),
                        tr("Berkas watermark harus berakhiran .txt atau .gif."));
    // A batch CSV's rows and header.
    if (has(d, "already writes")) return tr("Baris lain di CSV sudah menulis berkas hasil yang sama.");
    if (has(d, "the row needs")) return tr("Baris CSV ini perlu cover, output dan watermark.");
    if (has(d, "is not gentle, normal or dense"))
        return tr("Kekuatan di CSV harus gentle, normal atau dense.");
    if (has(d, "is not supported by batch")) return tr("Mode di CSV harus robust.");
    if (has(d, "the manifest")) return tr("CSV harus diawali baris judul kolom cover,output,watermark.");
    if (has(d, "channels"))
        return withFile(tr("Berkas %1 bukan audio mono atau stereo."), tr("Audio bukan mono atau stereo."));
    // By now no known fragment has matched; an Input failure can still be described as an
    // unreadable file or one that is not an MP3.
    if (error.kind == ErrorKind::Input)
        return withFile(tr("Berkas %1 tidak dapat dibaca atau bukan berkas MP3."),
                        tr("Berkas masukan tidak dapat dibaca atau bukan berkas MP3."));
    // Last resort for kinds such as Failed and Usage, so the function returns a sentence for any
    // detail, even an empty one.
    return withFile(tr("Terjadi kesalahan pada berkas %1."), tr("Terjadi kesalahan."));
}

QString Messages::playback(const std::string& description) {
    const std::string& d = description;
    // Words that point to the sound output are looked for first; any other description, an empty
    // one included, is reported as a file that cannot be decoded.
    if (has(d, "output") || has(d, "device") || has(d, "ALSA") || has(d, "SDL"))
        return tr("Keluaran audio tidak tersedia.");
    return tr("Berkas tidak dapat didekode untuk diputar.");
}

bool installTranslation(const QLocale& locale) {
    // The application object must already exist, as it becomes the parent. Until release, the
    // unique_ptr owns the translator and deletes it if loading fails.
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    // Qt tries names built from the locale, from specific to general: for en_US, sonavell_en_US.qm
    // and then sonavell_en.qm in the program's resources.
    if (!translator->load(locale, "sonavell", "_", ":/i18n")) return false;
    // installTranslator does not take ownership, so after release the parent deletes the
    // translator. Text already fetched with tr() is not changed, so this belongs before the
    // windows are built.
    QCoreApplication::installTranslator(translator.release());
    return true;
}

}  // namespace sonavell::gui
