// Sums, sums of comparisons, reification and boolean linearisation.
