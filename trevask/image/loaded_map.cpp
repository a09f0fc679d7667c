#include "trevask/image/loaded_map.h"

SubfileSlot& LoadedMap::slot(SubfileKind kind)
{
    switch (kind) {
    case SubfileKind::Rgn:
        return rgn;
    case SubfileKind::Tre:
        return tre;
    case SubfileKind::Srt:
        return srt;
    case SubfileKind::Mdr:
        return mdr;
    case SubfileKind::Lbl:
        return lbl;
    case SubfileKind::Net:
        return net;
    case SubfileKind::Nod:
        return nod;
    case SubfileKind::Typ:
        return typ;
    }
    return rgn;
}

const SubfileSlot& LoadedMap::slot(SubfileKind kind) const
{
    return const_cast<LoadedMap*>(this)->slot(kind);
}

std::string& LoadedMap::path(SubfileKind kind)
{
    switch (kind) {
    case SubfileKind::Rgn:
        return rgnPath;
    case SubfileKind::Tre:
        return trePath;
    case SubfileKind::Srt:
        return srtPath;
    case SubfileKind::Mdr:
        return mdrPath;
    case SubfileKind::Lbl:
        return lblPath;
    case SubfileKind::Net:
        return netPath;
    case SubfileKind::Nod:
        return nodPath;
    case SubfileKind::Typ:
        return typPath;
    }
    return rgnPath;
}

const std::string& LoadedMap::path(SubfileKind kind) const
{
    return const_cast<LoadedMap*>(this)->path(kind);
}

const char* subfileType(SubfileKind kind)
{
    switch (kind) {
    case SubfileKind::Rgn:
        return "RGN";
    case SubfileKind::Tre:
        return "TRE";
    case SubfileKind::Srt:
        return "SRT";
    case SubfileKind::Mdr:
        return "MDR";
    case SubfileKind::Lbl:
        return "LBL";
    case SubfileKind::Net:
        return "NET";
    case SubfileKind::Nod:
        return "NOD";
    case SubfileKind::Typ:
        return "TYP";
    }
    return "???";
}
