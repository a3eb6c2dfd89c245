#pragma once

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "net/AsyncHttp.h"
#include "net/CookieJar.h"
#include "tests/testsupport/GzipBody.h"

// A chunked body of the given pieces, terminating chunk included.
inline std::string Chunked(std::initializer_list<std::string> pieces)
{
    std::string out;
    char size[32];
    for (const std::string& p : pieces) {
        std::snprintf(size, sizeof size, "%zx\r\n", p.size());
        out += size + p + "\r\n";
    }
    return out + "0\r\n\r\n";
}

inline std::string Std(const QString& s)
{
    return s.toStdString();
}

inline long MsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

// Every test starts with an empty cookie jar, no host mapping and requests allowed.
class HttpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CookieJarStop();
        CookieJarStart();
        HttpClearHostMappings();
        HttpResetAbort();
    }
    void TearDown() override
    {
        HttpClearHostMappings();
        HttpResetAbort();
    }
};
