/*
 * Turns one line of text into an action on the simulated reader and a text reply. The line is
 * split at white space, its first word picks the command, and the small parsers check the
 * arguments before the reader is changed. A reply starts with "ok", followed by values where the
 * command asks for some, or with "error" and a reason. The parsers report failure by returning
 * false, and nothing here keeps state between lines: what lasts is held by the reader passed in.
 */
#include "ReaderControl.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace simreader
{

namespace
{

// Base 0 lets the prefix choose the number system: "16" and "0x10" both give 16, "010" gives 8,
// and "08" is refused because reading stops at the 8.
bool parseNumber(const std::string& text, unsigned long& value)
{
    if (text.empty())
        return false;
    try {
        std::size_t used = 0;
        value = std::stoul(text, &used, 0);
        // The whole word must have been used up, so "12ab" is refused instead of passing as 12.
        return used == text.size();
    } catch (...) {
        // std::stoul throws on text without digits and on a number too large for unsigned long;
        // both become a plain false, with value left as it was.
        return false;
    }
}

// Reads exactly that many dot-separated numbers of 0 to 255: with parts 3, "1.2.30" fills out with
// 1, 2, 30, while "1.2" and "1..3" fail. out may already be partly written on failure, so callers
// pass a copy they then drop.
bool parseVersion(const std::string& text, std::uint8_t* out, int parts)
{
    std::stringstream in(text);
    std::string piece;
    int n = 0;
    while (std::getline(in, piece, '.')) {
        unsigned long v = 0;
        // The count is tested before the write below, which keeps a surplus number from landing
        // past the end of out.
        if (n >= parts || !parseNumber(piece, v) || v > 255)
            return false;
        out[n++] = std::uint8_t(v);
    }
    return n == parts;
}

// Expects the fault kind at words[first] and settings after it in any order. "fault error cmd=5
// code=0x10 times=0" gives kind Error, command 5, code 16 and times -1. A setting left out keeps
// the default of Fault; on failure why holds the reason and fault may be half filled.
bool parseFault(const std::vector<std::string>& words, std::size_t first, Fault& fault, std::string& why)
{
    if (first >= words.size()) {
        why = "fault kind missing";
        return false;
    }
    const std::string& kind = words[first];
    if (kind == "error")
        fault.kind = Fault::Kind::Error;
    else if (kind == "silence")
        fault.kind = Fault::Kind::Silence;
    else if (kind == "split")
        fault.kind = Fault::Kind::Split;
    else if (kind == "overlong")
        fault.kind = Fault::Kind::OverlongCount;
    else if (kind == "unplug")
        fault.kind = Fault::Kind::Unplug;
    else if (kind == "restart")
        fault.kind = Fault::Kind::Restart;
    else {
        why = "unknown fault kind " + kind;
        return false;
    }
    for (std::size_t i = first + 1; i < words.size(); ++i) {
        const std::size_t eq = words[i].find('=');
        // This setting has a word as its value, so it must be caught before the number check
        // below, which would refuse "image".
        if (words[i] == "after=image") {
            fault.afterImage = true;
            continue;
        }
        unsigned long v = 0;
        if (eq == std::string::npos || !parseNumber(words[i].substr(eq + 1), v)) {
            why = "bad fault setting " + words[i];
            return false;
        }
        const std::string key = words[i].substr(0, eq);
        if (key == "cmd")
            fault.command = int(v);
        else if (key == "code")
            fault.code = std::uint16_t(v);
        else if (key == "ext")
            fault.extendedCode = std::uint32_t(v);
        else if (key == "skip")
            fault.skip = int(v);
        else if (key == "times")
            fault.times = v == 0 ? -1 : int(v);
        else if (key == "at")
            fault.splitAt = int(v);
        else if (key == "delay")
            fault.splitDelayMs = int(v);
        else if (key == "count")
            fault.countByte = std::uint8_t(v);
        else if (key == "for")
            fault.forMs = int(v);
        else if (key == "from")
            fault.fromMs = int(v);
        else {
            why = "unknown fault setting " + key;
            return false;
        }
    }
    return true;
}

// after-image MODE [times=N]: what the reader does once an image is complete.
bool parseAfterImage(const std::vector<std::string>& words, AfterImage& how, int& times, std::string& why)
{
    if (words.size() < 2 || words.size() > 3) {
        why = "after-image MODE [times=N]";
        return false;
    }
    const std::string& mode = words[1];
    if (mode == "takes")
        how = AfterImage::Takes;
    else if (mode == "restart")
        how = AfterImage::RestartsInto;
    else if (mode == "bootloader")
        how = AfterImage::BootLoaderAlone;
    else if (mode == "old")
        how = AfterImage::OldApplication;
    else {
        why = "unknown after-image mode " + mode;
        return false;
    }
    // Leaving the setting out and writing times=0 both give -1; times=3 gives 3.
    times = -1;
    unsigned long v = 0;
    if (words.size() == 3) {
        // The prefix "times=" is six characters long, hence the substr(6) that leaves just the
        // number.
        if (words[2].rfind("times=", 0) != 0 || !parseNumber(words[2].substr(6), v)) {
            why = "bad after-image setting " + words[2];
            return false;
        }
        times = v == 0 ? -1 : int(v);
    }
    return true;
}

std::string versionText(const std::uint8_t* v, int parts)
{
    std::string s;
    for (int i = 0; i < parts; ++i)
        s += (i ? "." : "") + std::to_string(v[i]);
    return s;
}

} // namespace

// Separators are dropped before the digits are paired, so "04:11", "04-11" and "0411" all give the
// bytes 04 11. out is replaced only once the whole text has passed; on failure it keeps its old
// content. Empty text succeeds with no bytes, so a caller that needs some must check.
bool parseHexBytes(const std::string& text, Bytes& out)
{
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-')
            continue;
        // The cast matters: std::isxdigit is undefined for a negative char, which a non-ASCII byte
        // can be.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits += c;
    }
    if (digits.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(std::uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

std::string toHex(const Bytes& bytes)
{
    std::string s;
    // Two digits and the terminating zero that snprintf writes.
    char b[3];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// Some commands test their arguments in the condition itself, so a wrong count or value falls
// through to the last line: "state 2" is answered as an unknown command. Others enter their branch
// first and give a reason of their own.
std::string executeCommand(SimReader& reader, const std::string& line)
{
    std::vector<std::string> w;
    {
        std::stringstream in(line);
        std::string word;
        while (in >> word)
            w.push_back(word);
    }
    if (w.empty())
        return "error empty command";
    const std::string& cmd = w[0];
    unsigned long v = 0;

    if (cmd == "ping")
        return "ok";
    if (cmd == "card" && w.size() >= 2 && w[1] == "off") {
        reader.removeCard();
        return "ok";
    }
    if (cmd == "card" && w.size() >= 2 && w[1] == "on") {
        // The UID used when the line names none; the block then stays empty.
        Bytes uid{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        Bytes block;
        if (w.size() >= 3 && (!parseHexBytes(w[2], uid) || uid.size() != 7))
            return "error uid must be 7 bytes of hex";
        if (w.size() >= 4 && (!parseHexBytes(w[3], block) || block.empty()))
            return "error bad block";
        reader.placeCard(uid, block);
        return "ok";
    }
    if (cmd == "state" && w.size() == 2 && parseNumber(w[1], v) && (v == 0 || v == 1 || v == 3)) {
        reader.setState(std::uint8_t(v));
        return "ok";
    }
    if (cmd == "firmware" && w.size() == 2) {
        // Read, change one field, write back: the other fields survive, and a bad version returns
        // before the reader is touched.
        FirmwareInfo info = reader.firmwareInfo();
        if (!parseVersion(w[1], info.version.data(), 3))
            return "error version is A.B.C";
        reader.setFirmwareInfo(info);
        return "ok";
    }
    if (cmd == "flashed" && w.size() == 2) {
        std::array<std::uint8_t, 3> version{};
        if (!parseVersion(w[1], version.data(), 3))
            return "error version is A.B.C";
        reader.setFlashedVersion(version);
        return "ok";
    }
    if (cmd == "hardware" && w.size() == 2) {
        FirmwareInfo info = reader.firmwareInfo();
        if (!parseVersion(w[1], info.hardware.data(), 2))
            return "error hardware is A.B";
        reader.setFirmwareInfo(info);
        return "ok";
    }
    // unsigned long can be 64 bits wide; without the limit the cast below would cut 0x100000001
    // down to 1.
    if (cmd == "terminal" && w.size() == 2 && parseNumber(w[1], v) && v <= 0xFFFFFFFFul) {
        FirmwareInfo info = reader.firmwareInfo();
        info.terminalId = std::uint32_t(v);
        reader.setFirmwareInfo(info);
        return "ok";
    }
    if (cmd == "fault") {
        Fault fault;
        std::string why;
        if (!parseFault(w, 1, fault, why))
            return "error " + why;
        reader.addFault(fault);
        return "ok";
    }
    if (cmd == "after-image") {
        AfterImage how = AfterImage::Takes;
        int times = -1;
        std::string why;
        if (!parseAfterImage(w, how, times, why))
            return "error " + why;
        reader.setAfterImage(how, times);
        return "ok";
    }
    if (cmd == "faults" && w.size() == 2 && w[1] == "clear") {
        reader.clearFaults();
        return "ok";
    }
    if (cmd == "timing" && w.size() >= 2) {
        // The settings gather in a copy that is stored after the last word has passed, so "timing
        // status=5 foo=1" changes nothing.
        Timings t = reader.timings();
        for (std::size_t i = 1; i < w.size(); ++i) {
            const std::size_t eq = w[i].find('=');
            if (eq == std::string::npos || !parseNumber(w[i].substr(eq + 1), v))
                return "error bad timing " + w[i];
            const std::string key = w[i].substr(0, eq);
            int* slot = key == "status"         ? &t.status
                        : key == "detect"       ? &t.detect
                        : key == "relay"        ? &t.relay
                        : key == "end"          ? &t.end
                        : key == "firmware"     ? &t.firmware
                        : key == "resetLeave"   ? &t.resetLeave
                        : key == "resetAway"    ? &t.resetAway
                        : key == "imageRestart" ? &t.imageRestart
                        : key == "other"        ? &t.other
                                                : nullptr;
            if (!slot)
                return "error unknown timing " + key;
            *slot = int(v);
        }
        reader.setTimings(t);
        return "ok";
    }
    if (cmd == "unplug") {
        reader.unplug();
        return "ok";
    }
    // Here the reader's own result decides the reply.
    if (cmd == "plug")
        return reader.plug() ? "ok" : "error device could not be added";
    if (cmd == "status") {
        const FirmwareInfo info = reader.firmwareInfo();
        std::string s = "ok plugged=" + std::to_string(reader.plugged() ? 1 : 0);
        s += " card=" + std::to_string(reader.cardPresent() ? 1 : 0);
        s += " state=" + std::to_string(info.state);
        s += " firmware=" + versionText(info.version.data(), 3);
        s += " terminal=" + std::to_string(info.terminalId);
        s += " hardware=" + versionText(info.hardware.data(), 2);
        s += " relays=" + std::to_string(reader.relayExchanges());
        s += " resets=" + std::to_string(reader.resets());
        s += " requests=" + std::to_string(reader.requests().size());
        s += " image=" + std::to_string(reader.firmwareImage().size());
        return s;
    }
    if (cmd == "requests") {
        std::string s = "ok";
        for (const RequestFrame& r : reader.requests())
            s += " " + std::to_string(r.command);
        return s;
    }
    if (cmd == "image") {
        // Held in one local value, so the size and the bytes reported belong together.
        const Bytes image = reader.firmwareImage();
        if (w.size() == 1)
            return "ok " + std::to_string(image.size()) + " " + toHex(image);
        // With a file name the raw bytes go to that file and the reply carries just the size. A
        // file that cannot be opened leaves the stream failed, which the test after the write
        // reports.
        std::ofstream out(w[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        return out ? "ok " + std::to_string(image.size()) : "error cannot write " + w[1];
    }
    return "error unknown command: " + line;
}

} // namespace simreader
