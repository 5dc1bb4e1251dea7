#pragma once

#include "media/publisher.h"

class QString;

// Opens a movie file as a source: a new movie (with its ".yxf" side file
// when one of the same name stands beside it), its description and a movie
// reader of its own. False with a sentence for the user when the file is
// not there or no decoder can read it.
bool openMovieSource(const QString &path, Publisher *publisher, QString *error);
