/* SPDX-License-Identifier: Apache-2.0 */
/* A program whose ELF headers the loader's tests read: what it does never matters. */
int main(void) { return 0; }
