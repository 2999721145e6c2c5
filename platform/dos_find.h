// DOS find-first / find-next over host directories: wildcards, attributes and DOS dates.
#pragma once
