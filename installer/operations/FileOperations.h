// FileOperations.h - hands the script parser the factory of every operation class of this box.
#pragma once

// Registers each class's Create with SetOperationFactory, and the Ogg decoder with the engine's
// extraction (SetOggDecoder). Start-up calls it once before a script is read; tests call it in their
// set-up. Calling it again changes nothing.
void RegisterFileOperations();
