#pragma once

#include <cstdint>
#include <string>

// The settings the update core is built from; a plain record copied by value. The folders are UTF-8
// byte strings ending in a path separator.
struct UpdaterCoreConfig
{
    std::uint8_t IdSistema = 1;
    std::uint16_t IdJurisdiccion = 1;
    std::uint16_t IdEmpresa = 1;
    std::uint8_t TipoTerminal = 1;
    std::uint32_t IdTerminal = 0;        // the reader's terminal id, filled in by the updater thread
    std::uint32_t CicloUpdate_Tout = 60; // seconds between update cycles; 0 never
    std::uint32_t CicloUpload_Tout = 0;  // seconds between upload cycles; 0 never
    std::uint8_t Cmd_Reint = 5;          // retries of one command after its first try
    std::uint32_t Cmd_Tout = 5000;       // milliseconds to wait for a response
    std::uint16_t FragMaxSize = 1024;    // bytes per fragment
    std::uint32_t NroSecFrameIni = 0;    // base of the frame sequence numbers
    std::string DirDownload;             // update files while they download
    std::string DirUpdates;              // one sub-folder per verified update
    std::string DirResults;              // the application's result files
};
