// TaveloTranslator: the GUI's texts, looked up by key.
//
// Every user-visible text lives in a string-resource file compiled into the
// application, ":/localization/strings/strings.<language>.xml", written in
// the Android string-resource layout (see StringResourceScanner.h). QML asks
// through qsTr (a count other than -1 asks for a plural); the application's
// own code asks with the context "TaveloTranslator".
//
// A look-up reads the process-wide current language afresh and loads that
// language at its first use; a key missing there (or empty) comes from
// English. A language whose file is missing or yields no text is noted, with
// one log line, and not looked for again by look-ups. What a key that no file holds yields depends on the context: Qt's
// own contexts (starting with Q) get the key back, the platform's edit and
// application menus get a null text so that the next installed translator
// answers, everything else gets "<Not translated: KEY>".
//
// Look-ups come from the GUI thread and from the QML engine's loader thread
// (which compiles documents, their qsTr texts among them, while the GUI
// thread renders), and either may be the first to need a language: the
// tables are read under a shared lock and loaded under an exclusive one. The
// current language is read by other threads too (the analytics sender), so
// it is published under a lock of its own.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QTranslator>

#include <shared_mutex>

class TaveloTranslator : public QTranslator {
    Q_OBJECT
public:
    explicit TaveloTranslator(QObject* parent = nullptr);
    ~TaveloTranslator() override;

    // count -1: the singular text of `sourceText` (the key, UTF-8); any
    // other count: the plural text for that count. The disambiguation is
    // not used.
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    // True while no language has yielded a text.
    bool isEmpty() const override;

    // Reads one language's resource file into the tables (a language that
    // yielded texts stays loaded for the translator's lifetime; one that
    // yielded none is read again only by this call). Without an argument:
    // the current language.
    void loadTaveloTranslation(const QString& language);
    void loadTaveloTranslation();

    // The text for quantity "zero" (count 0), "one" (1) or "other", else the
    // "other" text, in the current language and then in English; the caller
    // puts the count in with QString::arg.
    QString translatePlural(const QString& key, int count) const;

    // Whether the application carries the language's string resources.
    static bool hasStringResources(const QString& language);

    // Sets the current language when `language` is one of the supported
    // codes (exact, case-sensitive: "pt_BR", never "pt-BR" or "EN");
    // otherwise changes nothing and returns false. Loads nothing.
    static bool setCurrentLanguage(const QString& language);
    // Safe to call from any thread.
    static QString getCurrentLanguage();

    // The date part of `dateTime` in the application locale's long format
    // without the weekday (the user's own system formats when the
    // application locale is the system's language and country).
    static QString getDateStringInAppLocaleFormat(const QDateTime& dateTime);

    // Makes the application locale the default QLocale and installs the Qt
    // Quick Controls translation of the current language from the bundle's
    // Resources/qt-translations; true when one was installed. Defined with
    // the language tables (TaveloLocale.cpp).
    static bool installDefaultTranslator();

private:
    using Texts = QMap<QString, QString>;
    using PluralTexts = QMap<QString, QMap<QString, QString>>; // key -> quantity -> text

    // Reads the language's file into the tables; the caller holds the
    // exclusive lock.
    void loadLanguageLocked(const QString& language) const;
    // Loads the language unless it yielded texts already.
    void ensureLoaded(const QString& language) const;
    QString singular(const QString& key) const;
    // The caller holds the lock (shared or exclusive).
    QString pluralIn(const QString& language, const QString& key, const QString& quantity) const;

    // Filled lazily from const look-ups, hence mutable; nothing is removed
    // except a language from m_unavailable when a later load yields texts.
    mutable std::shared_mutex m_tablesMutex;
    mutable QMap<QString, Texts> m_strings;
    mutable QMap<QString, PluralTexts> m_plurals;
    // Languages whose file was missing or yielded no text.
    mutable QSet<QString> m_unavailable;
};
