#pragma once
#include <sys/types.h>

#include <string>

// A new, empty file under a name of its own (prefix and random letters) in the folder of
// target, opened for writing and made with mode less the umask; never a link, never an
// entry that was there before. Answers the descriptor and puts the file's path in name, or
// answers -1.
int openTemporaryBeside(const std::string& target, const char* prefix, mode_t mode, std::string& name);
