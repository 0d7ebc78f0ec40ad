/*
 * Gives g_scm its own copy of the platform's call table.
 */
#include "scm_api.h"

const ScmApi kRealScmApi = {
    &::RegisterServiceCtrlHandlerW,
    &::SetServiceStatus,
    &::CreateEventW,
    &::ChangeServiceConfig2W,
};

ScmApi g_scm = kRealScmApi;
