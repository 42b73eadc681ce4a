// The generator's door to the operating system's noise: the process and
// time information folded in before every mixing, and the deep seeding from
// the process table, "/dev/random" and the environment. Sources that cannot
// be opened or read are skipped; the XOR routines refuse writes beyond the
// pool's end and the collection goes on.
#include "clib/omclm/random/clmPrng.h"

#include "clib/omclm/frame/clmMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

namespace {

constexpr int kProcessRing = 16;
constexpr int kEntriesPerFold = 12;
// Measured against the 960-byte pool, 16 files of 12 words fill 768 bytes, which leaves 192 bytes,
// or 48 running folds, for the process ids. At 12 ids a fold, that is 576 processes.
constexpr int kWordsPerProcess = 12;
constexpr unsigned kRandomDeviceBytes = 24;
constexpr unsigned kUrandomBytes = 48;

// Reads at most len bytes of a device without waiting for it.
unsigned readDevice(const char* path, unsigned char* out, unsigned len)
{
    // O_NONBLOCK makes a device with nothing to give fail the read at once instead of stalling the
    // caller, who holds the PRNG lock.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    unsigned total = 0;
    while (total < len) {
        ssize_t n = ::read(fd, out + total, len - total);
        if (n <= 0)
            break;
        total += static_cast<unsigned>(n);
    }
    ::close(fd);
    return total;
}

bool readable(const char* path)
{
    return ::access(path, R_OK) == 0;
}

// A directory entry whose whole name is a decimal number.
bool numberOf(const char* name, unsigned long* number)
{
    if (!*name)
        return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(name, &end, 10);
    // strtoul itself would take leading blanks or a sign, so the first character is tested as
    // well: "12" passes, "12a" and "+12" do not.
    if (*end != '\0' || name[0] < '0' || name[0] > '9')
        return false;
    *number = value;
    return true;
}

// Up to 12 non-zero 4-byte words of one process's file.
void foldProcessFile(clmPrngState* state, unsigned* offset, unsigned long pid, const char* fileName)
{
    std::string path = "/proc/" + std::to_string(pid) + fileName;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    int words = 0;
    unsigned char bytes[4];
    while (words < kWordsPerProcess) {
        unsigned got = 0;
        while (got < sizeof bytes) {
            // A read may deliver fewer than four bytes, so the word is gathered piecemeal; a tail
            // of one to three bytes is dropped.
            ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
            if (n <= 0)
                break;
            got += static_cast<unsigned>(n);
        }
        if (got < sizeof bytes)
            break;
        unsigned value;
        std::memcpy(&value, bytes, sizeof value);
        // XOR with zero would leave the pool as it was yet use up four bytes of it, so such words
        // neither move the offset nor count towards the 12.
        if (value == 0)
            continue;
        PrngPoolXorDword(state, offset, value);
        ++words;
    }
    ::close(fd);
}

// The process table: a running fold of the process ids, then the first
// words of the files of up to 16 of them.
void foldProcessTable(clmPrngState* state)
{
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return;
    // Process 1 serves as the probe for which file this system's /proc offers; with neither
    // readable, nothing is folded, not even the ids.
    const char* fileName = readable("/proc/1/stat") ? "/stat" : readable("/proc/1/usage") ? "/usage" : nullptr;
    if (!fileName) {
        ::closedir(dir);
        return;
    }
    unsigned long ring[kProcessRing] = {};
    int stored = 0;
    unsigned running = 0;
    unsigned offset = 0;
    int entries = 0;
    while (const dirent* entry = ::readdir(dir)) {
        unsigned long number = 0;
        if (!numberOf(entry->d_name, &number) || number < 2)
            continue;
        // Keeps the latest 16 ids: with 20 processes, the 17th to 20th overwrite slots 0 to 3.
        ring[entries % kProcessRing] = number;
        if (stored < kProcessRing)
            ++stored;
        // The shift makes the order of the ids count as well: 5 then 7 gives 7 ^ 20 = 19, while 7
        // then 5 gives 5 ^ 28 = 25.
        running = static_cast<unsigned>(number) ^ (running << 2);
        if (++entries % kEntriesPerFold == 0)
            PrngPoolXorDword(state, &offset, running);
    }
    for (int i = 0; i < stored && ring[i] != 0; ++i)
        foldProcessFile(state, &offset, ring[i], fileName);
    ::closedir(dir);
    clmSecureZero(ring, sizeof ring);
}

std::atomic<clmPrngNoiseCollector> gCollector{nullptr};

} // namespace

extern "C" {

void clmPrngSetNoiseCollector(clmPrngNoiseCollector collector)
{
    gCollector.store(collector);
}

void clmPrngCollectNoise(clmPrngState* state)
{
    // Loaded once, so that the null test and the call see the same pointer even if another thread
    // stores a new one in between.
    clmPrngNoiseCollector collector = gCollector.load();
    (collector ? collector : PrngCollectEnvironmentalNoise)(state);
}

void PrngCollectEnvironmentalNoise(clmPrngState* state)
{
    // Each collection starts at the pool's first byte again, since XOR adds to what is there
    // rather than replacing it. The 20 words below take bytes 0 to 79, and the device bytes follow
    // from 80 up to 127.
    unsigned offset = 0;
    auto fold = [&](unsigned long value) { PrngPoolXorDword(state, &offset, static_cast<unsigned>(value)); };

    fold(static_cast<unsigned long>(std::clock()));
    fold((static_cast<unsigned long>(::getpid()) << 16) ^ static_cast<unsigned long>(::getppid()));
    fold((static_cast<unsigned long>(::getgid()) << 16) ^ static_cast<unsigned long>(::getuid()));

    timeval now{};
    ::gettimeofday(&now, nullptr);
    fold(static_cast<unsigned long>(now.tv_usec));
    fold(static_cast<unsigned long>(now.tv_sec));

    tms times{};
    fold(static_cast<unsigned long>(::times(&times)));
    // The shifts put small tick counts into separate bytes: 3 user and 2 system ticks give 3 ^ 512
    // = 515.
    fold(static_cast<unsigned long>(times.tms_utime) ^ (static_cast<unsigned long>(times.tms_stime) << 8)
         ^ (static_cast<unsigned long>(times.tms_cutime) << 16) ^ (static_cast<unsigned long>(times.tms_cstime) << 24));

    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto both = [&](long rusage::*field) { fold(static_cast<unsigned long>(children.*field ^ self.*field)); };
    fold(static_cast<unsigned long>(children.ru_utime.tv_usec ^ self.ru_utime.tv_usec));
    fold(static_cast<unsigned long>(children.ru_stime.tv_usec ^ self.ru_stime.tv_usec));
    both(&rusage::ru_maxrss);
    both(&rusage::ru_ixrss);
    both(&rusage::ru_idrss);
    both(&rusage::ru_minflt);
    both(&rusage::ru_majflt);
    both(&rusage::ru_nswap);
    both(&rusage::ru_inblock);
    both(&rusage::ru_oublock);
    fold(static_cast<unsigned long>((self.ru_msgsnd ^ self.ru_msgrcv ^ self.ru_nsignals)
                                    + (children.ru_msgsnd ^ children.ru_msgrcv ^ children.ru_nsignals)));
    fold(static_cast<unsigned long>(self.ru_nvcsw + children.ru_nvcsw));
    fold(static_cast<unsigned long>(self.ru_nivcsw + children.ru_nivcsw));

    unsigned char device[kUrandomBytes];
    unsigned got = readDevice("/dev/urandom", device, sizeof device);
    PrngPoolXorBuffer(state, &offset, reinterpret_cast<const char*>(device), got);
    clmSecureZero(device, sizeof device);
}

// Folds without stirring: the new bytes spread through the pool at the next clmPrngMixPool.
// clmPrngRequest reads seeded before it generates, so a request whose byte count triggers the
// first seeding still answers 1012.
int DeepPRNGSeeding(clmPrngState* state)
{
    foldProcessTable(state);

    unsigned char device[kRandomDeviceBytes];
    unsigned got = readDevice("/dev/random", device, sizeof device);
    unsigned offset = 0;
    PrngPoolXorBuffer(state, &offset, reinterpret_cast<const char*>(device), got);
    clmSecureZero(device, sizeof device);

    // Runs whichever collector is set, while the process table and "/dev/random" above are read in
    // either case.
    clmPrngCollectNoise(state);
    state->seeded = 1;
    return OMCLM_SUCCESS;
}

} // extern "C"
