// The shipped library's own module: everything it exports lives in kelvash_core. Loading it
// runs nothing beyond the run time's default initialisation.
#include "validation/Kelvash.h"
