<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Messages</name>
    <message>
        <location filename="../Messages.cpp" line="35"/>
        <source>Dibatalkan.</source>
        <translation>Cancelled.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="40"/>
        <source>Berkas hasil tidak boleh menimpa berkas MP3 asal atau berkas WAVE pendampingnya.</source>
        <translation>The result may not replace the original MP3 file or its companion WAVE file.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="42"/>
        <source>Disk penuh: berkas %1 tidak dapat ditulis.</source>
        <translation>The disk is full: %1 could not be written.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="42"/>
        <source>Disk penuh.</source>
        <translation>The disk is full.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="44"/>
        <source>Tidak ada izin untuk menulis berkas %1.</source>
        <translation>No permission to write %1.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="45"/>
        <source>Tidak ada izin untuk menulis berkas hasil.</source>
        <translation>No permission to write the result file.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="46"/>
        <source>Berkas %1 tidak dapat ditulis.</source>
        <translation>%1 could not be written.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="46"/>
        <source>Berkas hasil tidak dapat ditulis.</source>
        <translation>The result file could not be written.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="49"/>
        <source>Berkas watermark %1 kosong.</source>
        <translation>The watermark file %1 is empty.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="49"/>
        <source>Watermark kosong.</source>
        <translation>The watermark is empty.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="50"/>
        <source>Tidak ada watermark ditemukan.</source>
        <translation>No watermark was found.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="51"/>
        <source>Watermark lebih besar dari kapasitas berkas MP3.</source>
        <translation>The watermark is larger than the MP3 file can take.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="52"/>
        <source>Watermark tidak muat di dalam audio ini.</source>
        <translation>The watermark does not fit this audio.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="54"/>
        <source>Audio berkas %1 tidak dapat dibaca: berkas rusak, terpotong atau bukan MP3.</source>
        <translation>The audio of %1 cannot be read: the file is damaged, cut short or not an MP3.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="55"/>
        <source>Audio tidak dapat dibaca: berkas rusak, terpotong atau bukan MP3.</source>
        <translation>The audio cannot be read: the file is damaged, cut short or not an MP3.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="62"/>
        <source>Berkas MP3 bertanda belum dipilih.</source>
        <translation>No marked MP3 file is chosen.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="63"/>
        <source>Berkas MP3 asli belum dipilih.</source>
        <translation>No original MP3 file is chosen.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="64"/>
        <source>Berkas watermark asal belum dipilih.</source>
        <translation>No original watermark file is chosen.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="65"/>
        <source>Berkas gambar watermark belum dipilih.</source>
        <translation>No watermark image is chosen.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="68"/>
        <source>Berkas WAVE pendamping %1 tidak cocok dengan berkas MP3 bertanda (terpotong, milik berkas lain, atau formatnya berbeda).</source>
        <translation>The companion WAVE file %1 does not belong to the marked MP3 file (cut short, another file&apos;s, or in another format).</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="70"/>
        <source>Berkas WAVE pendamping tidak cocok dengan berkas MP3 bertanda.</source>
        <translation>The companion WAVE file does not belong to the marked MP3 file.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="72"/>
        <source>Berkas %1 tidak ada.</source>
        <translation>%1 does not exist.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="72"/>
        <source>Berkas yang dipilih tidak ada.</source>
        <translation>The chosen file does not exist.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="74"/>
        <source>%1 adalah folder, bukan berkas.</source>
        <translation>%1 is a folder, not a file.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="74"/>
        <source>Yang dipilih adalah folder.</source>
        <translation>A folder was chosen.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="76"/>
        <source>Berkas %1 berubah saat sedang diproses.</source>
        <translation>%1 changed while it was being processed.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="76"/>
        <source>Berkas berubah.</source>
        <translation>The file changed.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="78"/>
        <source>Berkas watermark %1 harus berakhiran .txt atau .gif.</source>
        <translation>The watermark file %1 must end in .txt or .gif.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="79"/>
        <source>Berkas watermark harus berakhiran .txt atau .gif.</source>
        <translation>The watermark file must end in .txt or .gif.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="81"/>
        <source>Berkas %1 bukan audio mono atau stereo.</source>
        <translation>%1 is neither mono nor stereo audio.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="81"/>
        <source>Audio bukan mono atau stereo.</source>
        <translation>The audio is neither mono nor stereo.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="83"/>
        <source>Berkas %1 tidak dapat dibaca atau bukan berkas MP3.</source>
        <translation>%1 cannot be read or is not an MP3 file.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="84"/>
        <source>Berkas masukan tidak dapat dibaca atau bukan berkas MP3.</source>
        <translation>The input file cannot be read or is not an MP3 file.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="85"/>
        <source>Terjadi kesalahan pada berkas %1.</source>
        <translation>Something went wrong with %1.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="85"/>
        <source>Terjadi kesalahan.</source>
        <translation>Something went wrong.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="91"/>
        <source>Keluaran audio tidak tersedia.</source>
        <translation>No audio output is available.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="92"/>
        <source>Berkas tidak dapat didekode untuk diputar.</source>
        <translation>The file cannot be decoded for playing.</translation>
    </message>
</context>
</TS>
