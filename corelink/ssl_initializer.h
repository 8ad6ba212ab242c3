// The process-wide preparation of the TLS library, counted: every TLS connection and every server
// with a TLS context takes one use and gives it back. The library is prepared once, on the first
// use, and is never unloaded. Any thread may call these.
#pragma once

class SslInitializer {
  public:
    static void Initialize();
    static void Deinitialize();
    // The uses not given back.
    static int UseCount();
};
