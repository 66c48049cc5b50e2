#pragma once
// What the windows say when the work below them fails. The core returns an error's kind and an English
// detail (for the console); here, in one place, the kind and the few details a user needs (the file's name)
// become an Indonesian sentence. The sentences go through Qt's translation system: Indonesian is the
// source text, and a catalogue for another language only has to be filled in and installed.
#include <QCoreApplication>
#include <QString>
#include <string>

#include "base/Result.h"

class QLocale;

namespace sonavell::gui {

class Messages {
    Q_DECLARE_TR_FUNCTIONS(Messages)
public:
    // One sentence for a failure of the core, naming the file it concerns when its detail names one.
    static QString failure(const Error& error);
    // A failure that reached the window as its detail alone (kind not classified).
    static QString failure(const std::string& detail) { return failure(Error{detail}); }
    // A playback that failed, from the player's description.
    static QString playback(const std::string& description);
    // The file a core detail starts with ("/a/b/song.mp3: ..."), as its name alone; empty when none.
    static QString fileNamed(const std::string& detail);
};

// Installs the compiled catalogue for `locale` in the application, when the program carries one; the
// Indonesian source texts stay when it does not. Returns whether one was installed.
bool installTranslation(const QLocale& locale);

}  // namespace sonavell::gui
