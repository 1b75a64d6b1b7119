// Implications and interval bounds.
