#pragma once

#include <vector>

#include <QString>

struct TPageVar
{
    QString Name;
    QString Value;
};

// The script variables of the application authorisation page, as the expression
// "var (.*?) = '?(.*?)'?;" (caseless, "." matching line ends) finds them match after match, but in
// time linear in the page: a page of unfinished "var " runs costs no more than any other.
std::vector<TPageVar> ScanPageVars(const QString& page);
