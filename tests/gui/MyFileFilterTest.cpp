/*
 * Pins the rules of the extension filter that the file choosers are built from: which paths it
 * accepts, how it treats folders, and the description it shows. The cases work on plain names
 * except for folders, which have to exist on disk to be recognised.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "GUI/MyFileFilter.h"

using sonavell::MyFileFilter;
namespace fs = std::filesystem;

TEST(MyFileFilter, AcceptsByExtensionIgnoringCase) {
    const MyFileFilter mp3("mp3", "MP3 Format");
    const MyFileFilter upper("MP3");
    // The last dot decides, so "song.mp3.bak" is refused for mp3. A name whose only dot comes
    // first (".mp3") or last ("song.") has no extension.
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {
        {"Song.MP3", true}, {"song.mp3", true}, {"a.b.mp3", true}, {"song.mp3.bak", false},
        {".mp3", false},    {"song.", false},   {"song", false},   {"dir/song.Mp3", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mp3.accept(c.name), c.accepted) << c.name;
        EXPECT_EQ(upper.accept(c.name), c.accepted) << c.name << " (extension added in capitals)";
    }
    EXPECT_FALSE(mp3.accept(fs::path()));
    EXPECT_EQ(MyFileFilter::getExtension("x/Song.MP3"), "mp3");
    EXPECT_EQ(MyFileFilter::getExtension(".mp3"), std::nullopt);
}

TEST(MyFileFilter, FoldersAlwaysPass) {
    // The folder's name ends in .txt while the filter wants mp3, so it can pass only by being a
    // folder.
    const fs::path dir = fs::temp_directory_path() / "sonavell-filter-dir.txt";
    fs::create_directories(dir);
    EXPECT_TRUE(MyFileFilter("mp3").accept(dir));
    EXPECT_TRUE(MyFileFilter("gif").accept(fs::temp_directory_path()));
    fs::remove(dir);
}

TEST(MyFileFilter, Descriptions) {
    EXPECT_EQ(MyFileFilter("mp3", "MP3 Format").getDescription(), "MP3 Format (.mp3)");
    EXPECT_EQ(MyFileFilter("txt", "Text Format").getDescription(), "Text Format (.txt)");
    EXPECT_EQ(MyFileFilter("gif", "Icon Format").getDescription(), "Icon Format (.gif)");
    EXPECT_EQ(MyFileFilter("mp3").getDescription(), "(.mp3)");

    MyFileFilter noList("mp3", "MP3 Format");
    EXPECT_TRUE(noList.isExtensionListInDescription());
    EXPECT_EQ(noList.getDescription(), "MP3 Format (.mp3)");  // cached, then cleared by the change below
    noList.setExtensionListInDescription(false);
    EXPECT_FALSE(noList.isExtensionListInDescription());
    EXPECT_EQ(noList.getDescription(), "MP3 Format");

    const MyFileFilter two(std::vector<std::string>{"mp3", "wav"}, "Audio");
    const std::string d = two.getDescription();
    // Either order of the two extensions is right; only the first one carries a dot.
    EXPECT_TRUE(d == "Audio (.mp3, wav)" || d == "Audio (.wav, mp3)") << d;

    // A filter may start empty and gain its extension later; "WAV" is then shown and matched in
    // lower case.
    MyFileFilter later;
    later.setDescription("Audio");
    later.addExtension("WAV");
    EXPECT_EQ(later.getDescription(), "Audio (.wav)");
    EXPECT_TRUE(later.accept("x.wav"));
}
