#pragma once

#include <QtGlobal>

// Outcome of the last operation of a frame codec. Only Ok, BufferInadequate,
// UnequalProtocolVersion, CrcError, WhitOutData and BufferVeryLittle are ever
// produced by the codec (BadLen also by the frame-length peek for a frame that
// could never fit in 16 bits); the other values are kept so that the numbering
// stays the one the peers know.
enum class ErrorProtocolo : quint32
{
    Ok = 0,
    UnknowedCommand = 1,
    BufferInadequate = 2,
    CommandWhitOutBuffer = 3,
    UnequalProtocolVersion = 4,
    UndefinedIntrepretation = 5,
    WhitOutData = 6,
    BadLen = 7,
    ExtraData = 8,
    CrcError = 9,
    BadIndex = 10,
    BufferVeryLittle = 11,
    SinMemoriaAsignada = 12,
};
