#pragma once
// The cores this process may run on, for sizing compute pools: hardware threads of one core share its
// execution units, and CPUs outside the affinity mask (taskset, a container's cpuset) are not ours.
namespace tamsel::platform {

// CPUs in this process's affinity mask (at least 1).
int allowedCPUs();
// Physical cores among them: allowed CPUs that share a package and core id count once (at least 1;
// each allowed CPU counts as a core where the topology cannot be read).
int allowedPhysicalCores();

}  // namespace tamsel::platform
