// Time to load one language's string resources: TaveloTranslator's text
// scanner (reading, scanning and unescaping into its tables) against Qt's
// QXmlStreamReader reading the same resource into maps of the same shape,
// for each of the GUI's languages in one run. A measurement, not a test: it
// fails only when the two readers disagree on the number of texts.
//
//   gui_translator_bench [rounds]
#include "bench/support/BenchRow.h"
#include "gui/shell/StringResourceScanner.h"
#include "gui/shell/TaveloLocale.h"
#include "gui/shell/TaveloTranslator.h"

#include "common/Log.h"

#include <QFile>
#include <QMap>
#include <QResource>
#include <QXmlStreamReader>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct XmlReading {
    QMap<QString, QString> strings;
    QMap<QString, QMap<QString, QString>> plurals;
    bool ok = false;
};

QString resourcePathOf(const QString& language)
{
    return QStringLiteral(":/localization/strings/strings.") + language + QStringLiteral(".xml");
}

// What a conventional loader does: open, parse, keep every text (markup
// inside a text flattened, as readElementText gives it).
XmlReading readWithXmlStreamReader(const QString& path)
{
    XmlReading reading;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return reading;
    QXmlStreamReader xml(&file);
    QString pluralKey;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("string")) {
            const QString key = xml.attributes().value(QLatin1String("name")).toString();
            reading.strings.insert(key, xml.readElementText(QXmlStreamReader::IncludeChildElements));
        } else if (name == QLatin1String("plurals")) {
            pluralKey = xml.attributes().value(QLatin1String("name")).toString();
        } else if (name == QLatin1String("item")) {
            const QString quantity = xml.attributes().value(QLatin1String("quantity")).toString();
            reading.plurals[pluralKey].insert(quantity, xml.readElementText(QXmlStreamReader::IncludeChildElements));
        }
    }
    reading.ok = !xml.hasError();
    return reading;
}

double medianMicroseconds(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <typename F>
double timeRounds(int rounds, F&& load)
{
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        load();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return medianMicroseconds(samples);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    if (!QResource::registerResource(QStringLiteral(OMVPN_BENCH_STRINGS_RCC))) {
        std::fprintf(stderr, "cannot register %s\n", OMVPN_BENCH_STRINGS_RCC);
        return 1;
    }
    OM::Log::setLevel(OM::LogError); // the loads' own warnings are not measured
    {
        TaveloTranslator warmUp; // registers the shipped English resource
        warmUp.loadTaveloTranslation(QStringLiteral("en"));
    }

    std::printf("%-6s %8s %6s %8s %16s %18s %7s\n", "lang", "bytes", "texts", "plurals", "Tavelo us/load",
                "QXmlStream us/load", "ratio");
    double totalOwn = 0;
    double totalXml = 0;
    bool agree = true;
    for (const QString& language : supportedLanguages()) {
        const QString path = resourcePathOf(language);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s: no resource\n", qPrintable(language));
            return 1;
        }
        const qint64 bytes = file.size();
        file.close();

        const XmlReading xml = readWithXmlStreamReader(path);
        // The scanner's own count of the same text, through the translator's reader.
        QFile again(path);
        again.open(QIODevice::ReadOnly | QIODevice::Text);
        const QString text = QString::fromUtf8(again.readAll());
        StringResourceScanner::Texts scanned;
        StringResourceScanner::PluralTexts scannedPlurals;
        StringResourceScanner::readStrings(text, path, scanned);
        StringResourceScanner::readPlurals(text, scannedPlurals);
        if (!xml.ok || scanned.size() != xml.strings.size() || scannedPlurals.size() != xml.plurals.size()) {
            std::fprintf(stderr, "%s: readers disagree: %d/%d texts, %d/%d plurals\n", qPrintable(language),
                         scanned.size(), xml.strings.size(), scannedPlurals.size(), xml.plurals.size());
            agree = false;
        }

        const double own = timeRounds(rounds, [&] {
            TaveloTranslator translator;
            translator.loadTaveloTranslation(language);
            if (translator.isEmpty())
                std::abort();
        });
        const double other = timeRounds(rounds, [&] {
            if (readWithXmlStreamReader(path).strings.isEmpty())
                std::abort();
        });
        totalOwn += own;
        totalXml += other;
        std::printf("%-6s %8lld %6d %8d %16.1f %18.1f %7.2f\n", qPrintable(language), static_cast<long long>(bytes),
                    xml.strings.size(), xml.plurals.size(), own, other, own / other);
    }
    std::printf("%-6s %8s %6s %8s %16.1f %18.1f %7.2f\n", "all", "", "", "", totalOwn, totalXml, totalOwn / totalXml);
    ombench::reportRow("GUI string resources", "load of every language / QXmlStreamReader", totalOwn, totalXml, "us");
    return agree ? 0 : 1;
}
