float leaf;
