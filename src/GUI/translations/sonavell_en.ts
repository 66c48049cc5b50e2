<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>About</name>
    <message>
        <location filename="../HowTo.cpp" line="133"/>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../HowTo.cpp" line="156"/>
        <source>Created By :</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../HowTo.cpp" line="158"/>
        <source>Versi </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DecodeGUI</name>
    <message>
        <location filename="../DecodeGUI.cpp" line="72"/>
        <source>Watermark cocok dengan berkas watermark asal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="75"/>
        <source>Watermark TIDAK cocok: tanda berisi teks, berkas watermark asal berupa gambar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="76"/>
        <source>Watermark TIDAK cocok: tanda berisi gambar, berkas watermark asal berupa teks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="77"/>
        <source>Watermark TIDAK cocok: %1 dari %2 bit berbeda</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="78"/>
        <source>; mirip: versi lain dari berkas itu?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="79"/>
        <source>; setingkat kebetulan: bukan watermark ini</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="133"/>
        <source>Nama File :</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="135"/>
        <location filename="../DecodeGUI.cpp" line="143"/>
        <location filename="../DecodeGUI.cpp" line="147"/>
        <source>Browse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="139"/>
        <source>Berkas Asal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="140"/>
        <source>Nama File MP3 :</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="144"/>
        <source>Nama File Watermark Asal :</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="149"/>
        <source>Decode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="150"/>
        <source>Batal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="151"/>
        <source>Hentikan ekstraksi; tidak ada berkas yang ditulis</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="156"/>
        <source>Watermark Hasil Ekstraksi</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="189"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="193"/>
        <source>File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="194"/>
        <source>Open MP3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="195"/>
        <source>Open MP3 Original</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="196"/>
        <source>Open Watermark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="198"/>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="199"/>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="200"/>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="201"/>
        <source>How To</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="240"/>
        <source>Berkas MP3 Asal: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="244"/>
        <source>Berkas WM : </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="252"/>
        <source>Anda belum memilih berkas MP3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="254"/>
        <source>
Anda belum memilih berkas MP3 asal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="256"/>
        <source>
Anda belum memilih berkas watermark asal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="258"/>
        <location filename="../DecodeGUI.cpp" line="352"/>
        <location filename="../DecodeGUI.cpp" line="396"/>
        <source>Peringatan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="274"/>
        <source>Membatalkan...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="351"/>
        <source>Tidak ada watermark ditemukan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="358"/>
        <source>Ekstraksi dibatalkan: tidak ada berkas yang ditulis</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="375"/>
        <source>Waktu Pemrosesan Sinyal = %1 milidetik.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="376"/>
        <source>Watermark ditemukan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="378"/>
        <source>; gambar watermark ditulis ke %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="379"/>
        <source>; gambar watermark tidak disimpan: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="393"/>
        <source>Ekstraksi watermark gagal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="396"/>
        <source>Ekstraksi watermark gagal: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="447"/>
        <source>Berkas Asal (opsional)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="449"/>
        <source>MP3 (tidak perlu) :</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeGUI.cpp" line="450"/>
        <source>Watermark Asal (opsional) :</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Dialogs</name>
    <message>
        <location filename="../Dialogs.cpp" line="129"/>
        <source>Ya</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Dialogs.cpp" line="130"/>
        <source>Tidak</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>EncodeGUI</name>
    <message>
        <location filename="../EncodeGUI.cpp" line="89"/>
        <source>; %1 yang sudah ada dibiarkan, teks watermark tidak ditulis ke sana</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="124"/>
        <source>Nama File :</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="126"/>
        <location filename="../EncodeGUI.cpp" line="132"/>
        <source>Browse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="128"/>
        <source>Watermark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="140"/>
        <source>Encode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="142"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="143"/>
        <source>Batal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="144"/>
        <source>Bitrate MP3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="199"/>
        <source>Hentikan penyisipan atau penyimpanan; tidak ada berkas yang ditinggalkan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="203"/>
        <source>%1 kbit/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="204"/>
        <source>Bitrate berkas MP3 hasil</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="214"/>
        <source>File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="215"/>
        <source>Open MP3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="216"/>
        <source>Open Watermark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="217"/>
        <source>Item</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="219"/>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="220"/>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="221"/>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="222"/>
        <source>How To</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="274"/>
        <source>Berkas MP3 : </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="293"/>
        <source>Pilih berkas MP3 terlebih dahulu: ukuran watermark yang dapat disisipkan dihitung dari ukuran berkas MP3 (ukuran / 400)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="300"/>
        <location filename="../EncodeGUI.cpp" line="493"/>
        <source>ukuran berkas MP3 / 400</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="416"/>
        <source>Folder kerja sudah berisi %1, yang tidak ditulis oleh Sonavell dalam sesi ini.
Timpa dengan teks watermark ini?
(Tidak: berkas itu dibiarkan seperti adanya; penyisipan tetap dilakukan.)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="448"/>
        <source>Anda belum memilih berkas MP3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="452"/>
        <source>Anda belum memilih watermark yang diinginkan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="459"/>
        <source>Pilih berkas watermark lain.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="471"/>
        <source>Watermark tidak dapat dibaca: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="476"/>
        <source>Watermark kosong, tidak ada yang dapat disisipkan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="500"/>
        <source>Teks watermark tidak dapat ditulis ke </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="501"/>
        <source>Penyisipan tetap dilakukan.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="516"/>
        <location filename="../EncodeGUI.cpp" line="548"/>
        <source>Menyisipkan watermark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="528"/>
        <source>Membatalkan...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="558"/>
        <location filename="../EncodeGUI.cpp" line="719"/>
        <source>Berkas MP3 gagal disisipi watermark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="581"/>
        <source>Berkas MP3 berhasil disisipi watermark dalam waktu %1 milidetik</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="583"/>
        <source>; teks watermark ditulis ke </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="593"/>
        <source>%1; Sonavell ditutup setelah berkas selesai ditulis</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="600"/>
        <source>Menyimpan; Sonavell ditutup setelah berkas selesai ditulis</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="606"/>
        <location filename="../EncodeGUI.cpp" line="741"/>
        <source>Dibatalkan: tidak ada berkas yang disimpan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="633"/>
        <location filename="../EncodeGUI.cpp" line="644"/>
        <source>Menyimpan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="706"/>
        <source>Berkas berikut sudah ada dan akan ditimpa:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="708"/>
        <source>(Berkas WAVE pendamping ditulis di samping berkas MP3 dengan nama yang sama; ekstraksi membacanya.)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="710"/>
        <source>Timpa? (Tidak: pilih nama lain.)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="721"/>
        <source>Berkas MP3 tidak dapat disisipi watermark: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="731"/>
        <source>Berkas WAVE telah disimpan: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="732"/>
        <source>Berkas FLAC telah disimpan: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="733"/>
        <source>Berkas MP3 telah disimpan: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="736"/>
        <source>; teks watermark: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="740"/>
        <source>Penyimpanan dibatalkan: tidak ada berkas yang disimpan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="743"/>
        <source>Berkas MP3 tidak disimpan: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="744"/>
        <source>Berkas MP3 tidak dapat disimpan: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="770"/>
        <source>Berkas watermark lebih besar dari yang dapat disisipkan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeGUI.cpp" line="771"/>
        <source>Ukuran watermark: %1 byte; kapasitas: %2 byte (%3)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HowTo</name>
    <message>
        <location filename="../HowTo.cpp" line="12"/>
        <source>How To</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../HowTo.cpp" line="23"/>
        <source>How To Encode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../HowTo.cpp" line="24"/>
        <source>How To Decode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../HowTo.cpp" line="30"/>
        <source>1.Pilih berkas MP3 yang ingin disisipkan watermark
2.Pilih berkas watermark yang diinginkan
3.Pilih nilai alpha (kekuatan sinyal penampung) yang diinginkan
4.Pilih besarnya delay (jarak) antara sinyal asli dan gema
5.Tekan tombol Encode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../HowTo.cpp" line="37"/>
        <source>1.Pilih berkas MP3 yang telah disisipi watermark
2.Pilih berkas MP3 asli
3.Pilih berkas watermark asal
4.Tekan tombol Decode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../HowTo.cpp" line="47"/>
        <source>Menu Mode (Alt+M), tiga cara menyimpan watermark:
- Gema byte (bawaan): watermark disimpan di berkas WAVE pendamping (nama sama, akhiran .wav) yang ditulis di samping berkas MP3 hasil. Simpan kedua berkas itu bersama: ekstraksi membaca berkas WAVE itu, bersama berkas MP3 asli dan berkas watermark asal.
- Tahan kompresi: watermark berada di dalam MP3 itu sendiri dan bertahan pada kompresi ulang, resampling, pemotongan dan downmix mono. Tiga tombol pilihan menjadi kekuatan (Halus, Normal, Padat), delay tidak dipakai, kapasitas berkas MP3 tampil di atas, dan hanya berkas MP3 yang disimpan. Ekstraksi membutuhkan berkas MP3 asli.
- Tanpa berkas asli: watermark pendek (paling banyak 16 byte, misalnya sebuah ID) berada di dalam MP3 itu sendiri dan dibaca dari berkas bertanda saja, tanpa berkas MP3 asli. Dua tombol pilihan menjadi kekuatan (Halus, Normal), delay tidak dipakai, batas 16 byte tampil di atas, dan hanya berkas MP3 yang disimpan.
Bitrate MP3: &quot;seperti sampul&quot; menjaga kelas bitrate berkas MP3 asal (mode tahan kompresi dan tanpa berkas asli); mode gema byte memakai bawaan LAME. Pilihan lain menulis bitrate tetap. Baris status menyebut bitrate yang ditulis.
Batal menghentikan penyisipan atau penyimpanan; tidak ada berkas yang ditinggalkan.
Tombol: F1 membuka bantuan ini, Esc menutupnya, Enter menekan tombol yang terpilih.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../HowTo.cpp" line="66"/>
        <source>Menu Mode (Alt+M), tiga cara membaca watermark:
- Gema byte (bawaan): watermark dibaca dari berkas WAVE pendamping di samping berkas MP3 bertanda (nama sama, akhiran .wav); tanpa berkas itu ekstraksi tidak dapat dilakukan.
- Tahan kompresi: berkas bertanda (MP3 atau salinan WAVE, boleh sudah dikompresi ulang) dibaca sendiri, berkas MP3 asli tetap diperlukan, dan berkas watermark asal tidak wajib: bila dipilih, hasilnya dibandingkan dengannya.
- Tanpa berkas asli: hanya berkas bertanda yang diperlukan; berkas MP3 asli tidak dipakai, dan berkas watermark asal tidak wajib (bila dipilih, hasilnya dibandingkan dengannya).
Tombol: F1 membuka bantuan ini, Esc menutupnya, Enter menekan tombol yang terpilih.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <location filename="../Main.cpp" line="21"/>
        <location filename="../Main.cpp" line="45"/>
        <source>Sonavell</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="48"/>
        <source>Encode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="52"/>
        <source>Decode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="56"/>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="61"/>
        <source>Aplikasi Pemberian Watermark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="65"/>
        <source>Ke Dalam Berkas MP3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Main.cpp" line="69"/>
        <source>Dengan Teknik Echo Data Hiding</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Messages</name>
    <message>
        <location filename="../Messages.cpp" line="43"/>
        <source>Dibatalkan.</source>
        <translation>Cancelled.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="89"/>
        <source>Berkas hasil tidak boleh menimpa berkas MP3 asal atau berkas WAVE pendampingnya.</source>
        <translation>The result may not replace the original MP3 file or its companion WAVE file.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="65"/>
        <location filename="../Messages.cpp" line="91"/>
        <source>Disk penuh: berkas %1 tidak dapat ditulis.</source>
        <translation>The disk is full: %1 could not be written.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="65"/>
        <location filename="../Messages.cpp" line="91"/>
        <source>Disk penuh.</source>
        <translation>The disk is full.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="56"/>
        <location filename="../Messages.cpp" line="93"/>
        <source>Tidak ada izin untuk menulis berkas %1.</source>
        <translation>No permission to write %1.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="57"/>
        <location filename="../Messages.cpp" line="94"/>
        <source>Tidak ada izin untuk menulis berkas hasil.</source>
        <translation>No permission to write the result file.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="58"/>
        <source>Tidak ada izin untuk membaca berkas %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="59"/>
        <source>Tidak ada izin untuk membaca berkas yang dipilih.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="61"/>
        <source>Berkas %1 tidak dapat ditulis: foldernya hanya dapat dibaca.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="62"/>
        <source>Berkas hasil tidak dapat ditulis: foldernya hanya dapat dibaca.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="69"/>
        <source>Folder untuk berkas %1 tidak ada.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="69"/>
        <source>Folder tujuan tidak ada.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="70"/>
        <source>Berkas %1 tidak ada (dihapus atau dipindahkan?).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="76"/>
        <source>%1 bukan berkas biasa (pipa, soket atau perangkat).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="77"/>
        <source>Yang dipilih bukan berkas biasa.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="80"/>
        <source>Berkas %1 tidak dapat dibaca atau ditulis: kesalahan pada disk.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="81"/>
        <source>Kesalahan pada disk.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="95"/>
        <source>Berkas %1 tidak dapat ditulis.</source>
        <translation>%1 could not be written.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="95"/>
        <source>Berkas hasil tidak dapat ditulis.</source>
        <translation>The result file could not be written.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="98"/>
        <source>Berkas watermark %1 kosong.</source>
        <translation>The watermark file %1 is empty.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="98"/>
        <source>Watermark kosong.</source>
        <translation>The watermark is empty.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="99"/>
        <source>Tidak ada watermark ditemukan.</source>
        <translation>No watermark was found.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="100"/>
        <source>Watermark lebih besar dari kapasitas berkas MP3.</source>
        <translation>The watermark is larger than the MP3 file can take.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="101"/>
        <source>Watermark tidak muat di dalam audio ini.</source>
        <translation>The watermark does not fit this audio.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="103"/>
        <source>Audio berkas %1 tidak dapat dibaca: berkas rusak, terpotong atau bukan MP3.</source>
        <translation>The audio of %1 cannot be read: the file is damaged, cut short or not an MP3.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="104"/>
        <source>Audio tidak dapat dibaca: berkas rusak, terpotong atau bukan MP3.</source>
        <translation>The audio cannot be read: the file is damaged, cut short or not an MP3.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="113"/>
        <source>Berkas MP3 bertanda belum dipilih.</source>
        <translation>No marked MP3 file is chosen.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="114"/>
        <source>Berkas MP3 asli belum dipilih.</source>
        <translation>No original MP3 file is chosen.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="115"/>
        <source>Berkas watermark asal belum dipilih.</source>
        <translation>No original watermark file is chosen.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="116"/>
        <source>Berkas gambar watermark belum dipilih.</source>
        <translation>No watermark image is chosen.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="119"/>
        <source>Berkas WAVE %1 tidak ada. Ekstraksi membaca berkas WAVE yang ditulis di samping berkas MP3 bertanda saat berkas itu disimpan (nama yang sama, akhiran .wav); berkas MP3 itu sendiri tidak membawa watermark. Letakkan berkas WAVE itu di samping berkas MP3 bertanda.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="123"/>
        <source>Berkas WAVE pendamping tidak ada: ekstraksi membacanya dari samping berkas MP3 bertanda.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="127"/>
        <source>Berkas WAVE pendamping %1 tidak cocok dengan berkas MP3 bertanda (terpotong, milik berkas lain, atau formatnya berbeda).</source>
        <translation>The companion WAVE file %1 does not belong to the marked MP3 file (cut short, another file&apos;s, or in another format).</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="129"/>
        <source>Berkas WAVE pendamping tidak cocok dengan berkas MP3 bertanda.</source>
        <translation>The companion WAVE file does not belong to the marked MP3 file.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="131"/>
        <source>Berkas %1 tidak ada.</source>
        <translation>%1 does not exist.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="71"/>
        <location filename="../Messages.cpp" line="131"/>
        <source>Berkas yang dipilih tidak ada.</source>
        <translation>The chosen file does not exist.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="73"/>
        <location filename="../Messages.cpp" line="133"/>
        <source>%1 adalah folder, bukan berkas.</source>
        <translation>%1 is a folder, not a file.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="73"/>
        <location filename="../Messages.cpp" line="133"/>
        <source>Yang dipilih adalah folder.</source>
        <translation>A folder was chosen.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="135"/>
        <source>Berkas %1 berubah saat sedang diproses.</source>
        <translation>%1 changed while it was being processed.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="135"/>
        <source>Berkas berubah.</source>
        <translation>The file changed.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="137"/>
        <source>Berkas watermark %1 harus berakhiran .txt atau .gif.</source>
        <translation>The watermark file %1 must end in .txt or .gif.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="138"/>
        <source>Berkas watermark harus berakhiran .txt atau .gif.</source>
        <translation>The watermark file must end in .txt or .gif.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="140"/>
        <source>Berkas %1 bukan audio mono atau stereo.</source>
        <translation>%1 is neither mono nor stereo audio.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="140"/>
        <source>Audio bukan mono atau stereo.</source>
        <translation>The audio is neither mono nor stereo.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="142"/>
        <source>Berkas %1 tidak dapat dibaca atau bukan berkas MP3.</source>
        <translation>%1 cannot be read or is not an MP3 file.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="143"/>
        <source>Berkas masukan tidak dapat dibaca atau bukan berkas MP3.</source>
        <translation>The input file cannot be read or is not an MP3 file.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="144"/>
        <source>Terjadi kesalahan pada berkas %1.</source>
        <translation>Something went wrong with %1.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="144"/>
        <source>Terjadi kesalahan.</source>
        <translation>Something went wrong.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="150"/>
        <source>Keluaran audio tidak tersedia.</source>
        <translation>No audio output is available.</translation>
    </message>
    <message>
        <location filename="../Messages.cpp" line="151"/>
        <source>Berkas tidak dapat didekode untuk diputar.</source>
        <translation>The file cannot be decoded for playing.</translation>
    </message>
</context>
<context>
    <name>sonavell::gui::DecodeAudioReading</name>
    <message>
        <location filename="../DecodeReading.cpp" line="55"/>
        <source>Berkas bertanda : </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>sonavell::gui::DecodeBlindReading</name>
    <message>
        <location filename="../DecodeReading.cpp" line="134"/>
        <source>Tanpa berkas asli: skor pilot %1, kecepatan %2, tempo %3, nada %4 sen, kualitas bit %5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="143"/>
        <source>Tidak ada watermark ditemukan.
Skor pilot terbaik %1 (audio tanpa tanda mencapai sekitar 5): berkas ini tidak membawa watermark tanpa berkas asli dengan kunci bawaan, atau tanda itu terlalu rusak untuk dibaca.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>sonavell::gui::DecodeReading</name>
    <message>
        <location filename="../DecodeReading.cpp" line="26"/>
        <source>Berkas MP3 : </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>sonavell::gui::DecodeRobustReading</name>
    <message>
        <location filename="../DecodeReading.cpp" line="63"/>
        <source>Padat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="64"/>
        <source>Halus/Normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="74"/>
        <source>Tahan kompresi, kekuatan %1, %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="80"/>
        <source>terpetakan %1 dtk dari %2 dtk, kecepatan %3, %4 potongan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="86"/>
        <source>, dalam penggalan pendek</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="88"/>
        <source>, nada %1 sen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="92"/>
        <source>; %1 tempat mengulang bagian ini, terbaca di tempat ke-%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="93"/>
        <source>; %1 tempat mengulang bagian ini, tak satu pun terbaca</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="101"/>
        <source>Tidak ada watermark ditemukan.
%1; geser penjajaran %2 sampel, penguatan kanal %3, kecocokan dengan berkas asal %4%, kekuatan gema %5 (sekitar 1 berarti tanpa gema): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="109"/>
        <source>audio dari berkas asal ini menurut kerasnya suara, tetapi tidak sampel demi sampel (tempo atau nada diubah?), tanpa tanda yang terbaca.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="113"/>
        <source>berkas bertanda tidak cocok dengan berkas asal ini.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="116"/>
        <source>audio dari berkas asal ini, tanpa tanda yang terbaca (tidak ada gema tahan kompresi, berkas tampaknya tidak bertanda).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../DecodeReading.cpp" line="122"/>
        <source>audio dari berkas asal ini, tanpa tanda yang terbaca (ada gema, tetapi terlalu rusak untuk dibaca).</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>sonavell::gui::EncodeBlindPanel</name>
    <message>
        <location filename="../EncodeBlindPanel.cpp" line="9"/>
        <source>Halus</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeBlindPanel.cpp" line="10"/>
        <source>Halus: paling lembut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeBlindPanel.cpp" line="11"/>
        <source>Tanda paling lembut (sekitar 38 dB SNR); kurang tahan terhadap encode ulang bitrate rendah</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeBlindPanel.cpp" line="14"/>
        <source>Normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeBlindPanel.cpp" line="15"/>
        <source>Normal: tahan encode ulang</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeBlindPanel.cpp" line="16"/>
        <source>Bawaan (sekitar 33 dB SNR); bertahan pada encode ulang 64 kbit/s, potongan dan perubahan kecepatan kecil</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeBlindPanel.cpp" line="31"/>
        <source>Batas: %1 byte (tanpa berkas asli)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeBlindPanel.cpp" line="32"/>
        <source>Mode tanpa berkas asli menyisipkan paling banyak %1 byte, misalnya sebuah ID pendek</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeBlindPanel.cpp" line="42"/>
        <source>batas mode tanpa berkas asli</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeBlindPanel.cpp" line="47"/>
        <source>tanpa berkas asli, </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>sonavell::gui::EncodeEchoPanel</name>
    <message>
        <location filename="../EncodeEchoPanel.cpp" line="14"/>
        <source>Nilai Alpha</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeEchoPanel.cpp" line="15"/>
        <source>Continues Musical Audio Signal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeEchoPanel.cpp" line="16"/>
        <source>Fast Speech Audio Signal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeEchoPanel.cpp" line="17"/>
        <source>Slow Speech Audio Signal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeEchoPanel.cpp" line="18"/>
        <source>Nilai Delay (mikrosekon)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeEchoPanel.cpp" line="29"/>
        <source>Set Nilai Delay</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeEchoPanel.cpp" line="43"/>
        <source>Anda belum memilih nilai alpha</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeEchoPanel.cpp" line="57"/>
        <source> dan </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeEchoPanel.cpp" line="58"/>
        <source>, bawaan LAME</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeEchoPanel.cpp" line="58"/>
        <source>, dipilih</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeEchoPanel.cpp" line="61"/>
        <source>bawaan LAME</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>sonavell::gui::EncodeRobustPanel</name>
    <message>
        <location filename="../EncodeRobustPanel.cpp" line="17"/>
        <source>Halus</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeRobustPanel.cpp" line="18"/>
        <source>Halus: separuh kapasitas</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeRobustPanel.cpp" line="19"/>
        <source>Gema paling lembut (sekitar 29 dB SNR), separuh kapasitas; bertahan pada encode ulang dan penyuntingan umum</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeRobustPanel.cpp" line="22"/>
        <source>Normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeRobustPanel.cpp" line="23"/>
        <source>Normal: tahan 64 kbit/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeRobustPanel.cpp" line="24"/>
        <source>Bawaan (sekitar 26 dB SNR); bertahan pada encode ulang 64 kbit/s dan penyuntingan umum</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeRobustPanel.cpp" line="27"/>
        <source>Padat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeRobustPanel.cpp" line="28"/>
        <source>Padat: muatan 4x lipat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeRobustPanel.cpp" line="29"/>
        <source>Empat kali kapasitas, gema lebih kuat (sekitar 20 dB SNR), lebih mudah terdengar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodeRobustPanel.cpp" line="63"/>
        <location filename="../EncodeRobustPanel.cpp" line="68"/>
        <source>tahan kompresi, </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>sonavell::gui::EncodeStrengthPanel</name>
    <message>
        <location filename="../EncodePanel.cpp" line="48"/>
        <source>Kekuatan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodePanel.cpp" line="68"/>
        <source>Anda belum memilih kekuatan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodePanel.cpp" line="84"/>
        <source>seperti sampul</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodePanel.cpp" line="88"/>
        <source> dari </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../EncodePanel.cpp" line="89"/>
        <source> byte, SNR </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>sonavell::gui::WorkWindow</name>
    <message>
        <location filename="../WorkWindow.cpp" line="77"/>
        <source>Play</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="80"/>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="108"/>
        <source>&amp;Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="113"/>
        <source>Gema byte (bawaan)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="115"/>
        <source>Tahan kompresi</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="117"/>
        <source>Tanpa berkas asli</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="126"/>
        <source>Watermark disimpan di berkas WAVE pendamping:
simpan MP3 dan WAVE itu bersama.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="128"/>
        <source>Watermark berada di dalam MP3 itu sendiri, tahan kompresi ulang,
resampling, pemotongan dan downmix mono.
Pembacaannya memerlukan MP3 asal.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="131"/>
        <source>Watermark pendek (paling banyak 16 byte) di dalam MP3 itu sendiri,
dibaca dari berkas bertanda saja, tanpa MP3 asal.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="140"/>
        <source>Mode: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="167"/>
        <source>Anda belum memilih berkas MP3 yang akan diputar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="174"/>
        <source>Playing..</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="186"/>
        <source>Stop..</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="216"/>
        <source>Berkas MP3 tidak dapat diputar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="218"/>
        <source>Berkas MP3 tidak dapat diputar: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../WorkWindow.cpp" line="288"/>
        <source>Sonavell ditutup setelah berkas selesai ditulis</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
